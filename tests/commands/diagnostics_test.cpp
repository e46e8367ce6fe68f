/*
 * Builds diagnostics archives from prepared inputs and reopens them with libarchive, comparing
 * member names, their order, times and bytes with the expected values. The fixture owns a
 * temporary folder, a fixed clock and one set of inputs; a test changes those inputs or the files
 * they point to, then builds. Tests outside the fixture cover the log tail, the search for the
 * last scene line, the gathering of inputs, and the command called through the table, where the
 * monitors come from a display source registered for the whole process.
 */
#include "commands/diagnostics.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <gtest/gtest.h>

#include "app/manifest/app_manifest.hpp"
#include "logging/log_manager.hpp"
#include "platform/display_info.hpp"
#include "support/command_harness.hpp"
#include "support/fake_log_clock.hpp"
#include "support/temp_dir.hpp"

namespace calyvane {
namespace {

using namespace std::chrono;
namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

struct Member {
  std::string name;
  std::string content;
  std::time_t mtime;
};

// Reads the archive back with libarchive's reader.
std::vector<Member> read_zip(const fs::path& path) {
  std::vector<Member> out;
  archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  EXPECT_EQ(archive_read_open_filename(a, path.c_str(), 1 << 16), ARCHIVE_OK) << archive_error_string(a);
  archive_entry* e = nullptr;
  // Any status but ARCHIVE_OK ends the loop, the normal end of the archive included, so a damaged
  // header shows up as absent members. The entry belongs to the reader and is reused, which is why
  // name and time are copied into the Member first.
  while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
    Member m{archive_entry_pathname(e), "", archive_entry_mtime(e)};
    char buf[65536];
    la_ssize_t n;
    while ((n = archive_read_data(a, buf, sizeof buf)) > 0) m.content.append(buf, static_cast<std::size_t>(n));
    out.push_back(std::move(m));
  }
  archive_read_free(a);
  return out;
}

std::vector<std::string> names(const std::vector<Member>& members) {
  std::vector<std::string> out;
  for (const auto& m : members) out.push_back(m.name);
  return out;
}

struct DiagnosticsTest : ::testing::Test {
  testing::TempDir dir;
  fs::path logs = dir / "logs";
  fs::path downloads = dir / "Downloads";
  // 2026-12-12 17:30:05.5 local, one hour ahead of UTC.
  testing::FakeLogClock clock{testing::FakeLogClock::local(2026y / 12 / 12, 17h + 30min + 5s + 500ms, hours{1}),
                              hours{1}};
  DiagnosticsInputs in;

  void SetUp() override {
    fs::create_directories(logs);
    fs::create_directories(downloads);
    in.logs_dir = logs;
    in.downloads_dir = downloads;
    in.settings_file = dir / "calyvane-settings.json";
    in.host_log = logs / "wallpaper-host.log";
    in.app_version = "0.2.8";
    in.webview2 = "unavailable: no runtime";
    in.gpu = {format_gpu_adapter("Microsoft Basic Render Driver", 0x1414, 0x8c, 0)};
    // The box around both monitors: from x = -1920 to 0 + 1920 gives the width 3840.
    in.virtual_screen = {-1920, 0, 3840, 1080};
    in.monitors = {{-1920, 0, 1920, 1080}, {0, 0, 1920, 1080}};
    in.clock = &clock;
  }
};

TEST_F(DiagnosticsTest, ArchiveHoldsScrubbedMembersInOrder) {
  // Values are replaced whatever their type: a string, the whole auth object, and also the plain
  // number under keyboard. Only theme comes through unchanged.
  write_text(*in.settings_file, R"({"theme":"dark","youtubeApiKey":"AIza-secret","auth":{"u":1},"keyboard":3})");
  // Line endings are mixed and the second scene line ends in blanks, to tell the log member, which
  // keeps both, from lastSceneLine, which is trimmed.
  write_text(in.host_log,
             "boot\r\nSCENE seed=1 token=hostsecret\r\nSCENE seed=2 fps=60  \r\nframe ok\n"
             "GET https://bob:pw@cdn.example/x\n");
  // Four of these six names have the shape of a log or a rotated log. Three of them reach the
  // archive, newest day first with the .1 file ahead of its day's log; 2026-12-10, the .bak copy
  // and the notes stay out.
  for (const char* name : {"calyvane-2026-12-10.log", "calyvane-2026-12-11.log", "calyvane-2026-12-12.log",
                           "calyvane-2026-12-12.log.1", "calyvane-2026-12-12.log.bak", "notes.txt"})
    write_text(logs / name, std::string(name) + " Authorization: Bearer abc.def\ncookie: a=b; c=d\n");

  auto path = build_diagnostics_bundle(in);
  ASSERT_TRUE(path) << path.error().text();
  EXPECT_EQ(*path, downloads / "calyvane-diagnostics-20261212-173005.zip");
  const auto members = read_zip(*path);
  EXPECT_EQ(names(members), (std::vector<std::string>{"README.txt", "environment.json", "settings.json",
                                                       "logs/wallpaper-host.log", "logs/calyvane-2026-12-12.log.1",
                                                       "logs/calyvane-2026-12-12.log",
                                                       "logs/calyvane-2026-12-11.log"}));
  // The file name uses local time, 17:30:05, but a member's time is an instant: 16:30:05 UTC for
  // the same clock.
  const auto utc_now = system_clock::to_time_t(clock.now());
  for (const auto& m : members) EXPECT_EQ(m.mtime, utc_now) << m.name;

  EXPECT_EQ(members[0].content, kDiagnosticsReadme);
  EXPECT_EQ(members[0].content.size(), 506u);

  // Compared as exact text, which fixes the two-space indent, the alphabetical keys, the +01:00
  // offset and the lack of a final newline.
  EXPECT_EQ(members[1].content,
            "{\n"
            "  \"app\": {\n    \"name\": \"Calyvane\",\n    \"version\": \"0.2.8\"\n  },\n"
            "  \"generatedAt\": \"2026-12-12T17:30:05.500+01:00\",\n"
            "  \"gpu\": [\n    \"Microsoft Basic Render Driver (vendor 0x1414, device 0x008c, 0 MB dedicated)\"\n  ],\n"
            "  \"lastSceneLine\": \"SCENE seed=2 fps=60\",\n"
            "  \"monitors\": {\n"
            "    \"rects\": [\n"
            "      {\n        \"h\": 1080,\n        \"w\": 1920,\n        \"x\": -1920,\n        \"y\": 0\n      },\n"
            "      {\n        \"h\": 1080,\n        \"w\": 1920,\n        \"x\": 0,\n        \"y\": 0\n      }\n"
            "    ],\n"
            "    \"virtualScreen\": {\n      \"h\": 1080,\n      \"w\": 3840,\n      \"x\": -1920,\n      \"y\": 0\n    }\n"
            "  },\n"
            "  \"os\": {\n    \"arch\": \"x86_64\",\n    \"family\": \"linux\"\n  },\n"
            "  \"webview2\": \"unavailable: no runtime\"\n"
            "}");

  const auto settings = nlohmann::json::parse(members[2].content);
  EXPECT_EQ(settings, nlohmann::json::parse(
                          R"({"theme":"dark","youtubeApiKey":"[scrubbed]","auth":"[scrubbed]","keyboard":"[scrubbed]"})"));

  EXPECT_EQ(members[3].content,
            "boot\r\nSCENE seed=1 token=[scrubbed]\r\nSCENE seed=2 fps=60  \r\nframe ok\n"
            "GET https://[scrubbed]@cdn.example/x\n");
  // Index 5 is the current day's log. The whole header value goes, so neither the scheme word nor
  // the second cookie is left.
  EXPECT_EQ(members[5].content, "calyvane-2026-12-12.log Authorization: [scrubbed]\ncookie: [scrubbed]\n");
}

TEST_F(DiagnosticsTest, MissingPiecesLeaveTheirMembersOut) {
  in.downloads_dir.reset();
  in.settings_file = dir / "absent.json";
  auto path = build_diagnostics_bundle(in);
  ASSERT_TRUE(path) << path.error().text();
  EXPECT_EQ(path->parent_path(), logs);  // no Downloads folder: beside the logs
  auto members = read_zip(*path);
  EXPECT_EQ(names(members), (std::vector<std::string>{"README.txt", "environment.json"}));
  EXPECT_TRUE(nlohmann::json::parse(members[1].content)["lastSceneLine"].is_null());

  // The assignment runs first and yields the new path, so the text is written to the file the
  // inputs now name. Settings that do not parse are left out of the archive, not copied as they
  // are.
  write_text(*in.settings_file = dir / "broken.json", "{not json");
  write_text(in.host_log, "no scene here\n");
  members = read_zip(*build_diagnostics_bundle(in));  // the same second: replaces the first archive
  EXPECT_EQ(names(members), (std::vector<std::string>{"README.txt", "environment.json", "logs/wallpaper-host.log"}));
  EXPECT_TRUE(nlohmann::json::parse(members[1].content)["lastSceneLine"].is_null());
}

TEST_F(DiagnosticsTest, AnUnwritableTargetFailsWithTheIoError) {
  in.downloads_dir = dir / "not-a-folder";
  write_text(*in.downloads_dir, "file");
  auto path = build_diagnostics_bundle(in);
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().text(), std::make_error_code(std::errc::not_a_directory).message());
  auto answered = diagnostics_bundle(in);
  EXPECT_FALSE(answered);
}

TEST_F(DiagnosticsTest, CommandAnswersThePathAsText) {
  fs::remove(downloads);  // created when missing
  auto answer = diagnostics_bundle(in);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, (downloads / "calyvane-diagnostics-20261212-173005.zip").string());
}

TEST(DiagnosticsTailTest, KeepsTheLast2MiBAndReplacesACutCharacter) {
  testing::TempDir dir;
  // The loop below goes past the limit by at least ten bytes, so the start of the file, "head"
  // included, has to be cut off.
  std::string big = "head";
  while (big.size() < kDiagnosticsTailBytes + 10) big += "\xC3\xA9";  // two-byte characters
  write_text(dir / "big.log", big);
  const auto tail = read_file_tail(dir / "big.log");
  ASSERT_TRUE(tail);
  // The same cut made on the raw bytes decides what to expect. A leading A9 is the second half of
  // a split character and must turn into EF BF BD, the UTF-8 form of U+FFFD; otherwise the tail
  // begins with a whole character.
  const std::string_view raw = std::string_view(big).substr(big.size() - kDiagnosticsTailBytes);
  if (raw.front() == '\xA9') {
    EXPECT_TRUE(tail->starts_with("\xEF\xBF\xBD\xC3\xA9"));
  } else {
    EXPECT_TRUE(tail->starts_with("\xC3\xA9"));
  }
  EXPECT_FALSE(read_file_tail(dir / "missing.log"));
  EXPECT_FALSE(read_file_tail(dir.path()));
}

TEST(DiagnosticsTailTest, LastSceneLine) {
  // The last match wins, surrounding blanks and the carriage return are trimmed, and secrets are
  // scrubbed. SCENE must be in capitals and a word of its own, so SCENERY does not count.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"SCENE seed=1\nSCENE seed=2\nother\n", "SCENE seed=2"},
      {"  SCENE seed=3 password=x  \r\n", "SCENE seed=3 password=[scrubbed]"},
      {"scene lower\nSCENERY\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [log, line] : cases) EXPECT_EQ(last_scene_line(log), line) << log;
}

// What the command gathers itself: the configured product name and version,
// and a web view runtime that is reported unavailable rather than left blank.
TEST(DiagnosticsInputsTest, CarryTheConfiguredNameAndVersion) {
  const auto in = diagnostics_inputs_for("/nowhere/logs");
  EXPECT_EQ(in.app_name, manifest::app_manifest().product_name);
  EXPECT_EQ(in.app_version, manifest::app_manifest().version);
  EXPECT_FALSE(in.app_version.empty());
  // The start banner reports the same version.
  EXPECT_EQ(in.app_version, CALYVANE_APP_VERSION);
  EXPECT_TRUE(in.webview2.starts_with("unavailable: ")) << in.webview2;
  EXPECT_EQ(in.host_log, std::filesystem::path("/nowhere/logs/wallpaper-host.log"));
}

// The command as a page calls it: the monitors of the registered display
// source and the box around them reach environment.json.
TEST(DiagnosticsThroughTheTable, EnvironmentListsTheRegisteredMonitors) {
  testing::CommandHarness h;
  testing::TempDir home;
  // Both variables are replaced so that the Downloads folder resolves under the temporary home and
  // not under that of the user running the test.
  testing::ScopedEnv home_env("HOME", home.path().string());
  testing::ScopedEnv config_env("XDG_CONFIG_HOME", std::nullopt);
  h.shell().state().manage(std::make_shared<LogManager>(h.app_data() / "logs"));
  fs::create_directories(h.app_data() / "logs");

  // The display source is process-wide, so the guard clears it on every way out, the early return
  // of a failed ASSERT included; other tests would otherwise see these monitors.
  struct SourceGuard {
    ~SourceGuard() { platform::set_display_source({}); }
  } guard;
  platform::set_display_source([] {
    return std::vector<platform::DisplayRect>{{0, 0, 2560, 1440}, {-1920, 360, 1920, 1080}};
  });

  auto answer = h.call("diagnostics_bundle");
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  const fs::path archive = answer.value.get<std::string>();
  EXPECT_EQ(archive.parent_path(), home.path() / "Downloads");
  auto members = read_zip(archive);
  ASSERT_GE(members.size(), 2u);
  ASSERT_EQ(members[1].name, "environment.json");
  const auto monitors = nlohmann::json::parse(members[1].content)["monitors"];
  EXPECT_EQ(monitors["rects"], nlohmann::json::parse(R"([{"x":0,"y":0,"w":2560,"h":1440},
                                                          {"x":-1920,"y":360,"w":1920,"h":1080}])"));
  // Worked from the two rectangles: x runs from -1920 to 2560, so w is 4480; the second one ends
  // at y = 360 + 1080 = 1440, level with the first, so h is 1440.
  EXPECT_EQ(monitors["virtualScreen"], nlohmann::json::parse(R"({"x":-1920,"y":0,"w":4480,"h":1440})"));

  // Without a source (the command line, the headless shell): none, and a
  // zero box rather than a made-up one.
  platform::set_display_source({});
  const auto in = diagnostics_inputs_for("/nowhere/logs");
  EXPECT_TRUE(in.monitors.empty());
  EXPECT_EQ(nlohmann::json(diagnostics_environment(in, std::nullopt)["monitors"]["virtualScreen"]),
            nlohmann::json::parse(R"({"x":0,"y":0,"w":0,"h":0})"));
}

}  // namespace
}  // namespace calyvane
