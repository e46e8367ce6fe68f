// The real calyvane-cli binary, called as a reviewer would from a shell.
#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "app/command_table.hpp"
#include "commands/local_videos/local_video.hpp"
#include "platform/files.hpp"
#include "support/run_binary.hpp"
#include "support/temp_dir.hpp"

namespace calyvane {
namespace {

std::string cli() { return std::string(CALYVANE_BINARY_DIR) + "/calyvane-cli"; }

// One call of the tool. Without settings_file nothing is created in the data folder beforehand. An
// exit code of 0 is a command's answer, 1 a command's error and 2 a call the tool itself turned
// down; out is compared exactly, final line break included.
struct CliCase {
  std::optional<std::string> settings_file;
  std::vector<std::string> args;
  int exit_code;
  std::string out;
};

TEST(CalyvaneCli, InvokesCommandsAgainstTheDataFolder) {
  // An error answer goes to standard output as JSON, just like a success, and only the exit code
  // tells them apart; a refused call leaves standard output empty. Without a file, get_setting
  // gives null for the theme while get_theme gives "dark": the first reads the raw key, the second
  // applies the default.
  const std::vector<CliCase> cases = {
      {std::nullopt,
       {"invoke", "set_setting", R"({"key":"ui_language","value":"de"})"},
       1,
       "\"[E_SETTING_VALUE_INVALID] ui_language must be one of ru|en|zh-CN\"\n"},
      {std::nullopt, {"invoke", "get_setting", R"({"key":"theme"})"}, 0, "null\n"},
      {R"({"theme":"light"})", {"invoke", "get_setting", R"({"key":"theme"})"}, 0, "\"light\"\n"},
      {std::nullopt, {"invoke", "get_theme"}, 0, "\"dark\"\n"},
      // The library, the player and the catalogs have their state here too.
      {std::nullopt, {"invoke", "get_all_local_videos"}, 0, "{}\n"},
      {std::nullopt, {"invoke", "mpv_pause"}, 0, "null\n"},
      {std::nullopt,
       {"invoke", "mpv_get_playback"},
       0,
       "{\"duration\":null,\"ended\":false,\"paused\":false,\"position\":null,\"running\":false}\n"},
      {std::nullopt, {"invoke", "no_such_command", "{}"}, 1, "\"command no_such_command not found\"\n"},
      {std::nullopt, {"invoke", "get_setting", "{not json"}, 2, ""},
      // These need the running application: its windows, its exit, its player.
      {std::nullopt, {"invoke", "settings_window_expand"}, 2, ""},
      {std::nullopt, {"invoke", "quit_app"}, 2, ""},
      {std::nullopt, {"invoke", "mpv_launch", R"({"videoPath":"/tmp/a.mp4"})"}, 2, ""},
      {std::nullopt, {"list"}, 2, ""},
  };
  for (const auto& c : cases) {
    // A new folder for each case, so that nothing a command stores can reach the next one.
    testing::TempDir root;
    if (c.settings_file) {
      // The settings file lives in appdata below the folder that CALYVANE_DATA_DIR names, not in
      // that folder itself.
      std::filesystem::create_directories(root / "appdata");
      testing::write_text(root / "appdata" / "calyvane-settings.json", *c.settings_file);
    }
    std::vector<std::string> argv{cli()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto run = testing::run_binary(argv, {{"CALYVANE_DATA_DIR", root.path().string()}});
    // The size is checked because the "list" case has a single argument.
    EXPECT_EQ(run.exit_code, c.exit_code) << c.args[0] << " " << (c.args.size() > 1 ? c.args[1] : "") << "\n"
                                          << run.stderr_text;
    EXPECT_EQ(run.stdout_text, c.out);
  }
}

// The two calls are separate processes, so the value can only travel through the file. The write
// also has to create appdata, which does not exist at the start.
TEST(CalyvaneCli, AWriteIsSeenByTheNextInvocation) {
  testing::TempDir root;
  const std::map<std::string, std::string> env{{"CALYVANE_DATA_DIR", root.path().string()}};
  auto set = testing::run_binary({cli(), "invoke", "set_setting", R"({"key":"theme","value":"light"})"}, env);
  ASSERT_EQ(set.exit_code, 0) << set.stderr_text;
  EXPECT_EQ(set.stdout_text, "null\n");
  auto get = testing::run_binary({cli(), "invoke", "get_setting", R"({"key":"theme"})"}, env);
  EXPECT_EQ(get.stdout_text, "\"light\"\n");
  EXPECT_TRUE(std::filesystem::exists(root / "appdata" / "calyvane-settings.json"));
}

// Sixteen tools at once, each setting a key of its own: every one that
// answered success has its value in the file.
TEST(CalyvaneCli, ConcurrentToolsKeepEveryAcknowledgedSetting) {
  testing::TempDir root;
  const std::map<std::string, std::string> env{{"CALYVANE_DATA_DIR", root.path().string()},
                                               {"ASAN_OPTIONS", "detect_leaks=0"}};
  // The values are the indices, so each key has a number of its own: "theme" stands at 13 and must
  // be 13 in the file. A lost update shows as a missing key, a mix-up as a wrong number.
  // set_setting is expected to take a plain number for all of these keys.
  const std::vector<std::string> keys{"skybox", "scene",  "sceneSeedHistory", "customPresets", "comets",   "dust",
                                      "starClusters", "gasGiants", "galaxies", "nebulas", "appMode", "video",
                                      "videoCache", "theme", "session", "splash"};
  // Given its full size before the threads start: each thread then writes its own element, and no
  // growth can move the others away.
  std::vector<testing::BinaryRun> runs(keys.size());
  {
    // A jthread joins when it is destroyed, so the end of this block waits for all the tools. The
    // file and the results may be read only after that.
    std::vector<std::jthread> tools;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      // The index is captured by value, since the loop goes on changing i while the thread runs.
      tools.emplace_back([&, i] {
        const nlohmann::json args{{"key", keys[i]}, {"value", static_cast<int>(i)}};
        runs[i] = testing::run_binary({cli(), "invoke", "set_setting", args.dump()}, env, std::chrono::seconds(60));
      });
    }
  }
  // parse throws on a torn file, so this line also checks that the writers left complete JSON
  // behind.
  const auto file = nlohmann::json::parse(testing::read_text(root / "appdata" / "calyvane-settings.json"));
  for (std::size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE(keys[i] + "\n" + runs[i].stderr_text);
    ASSERT_EQ(runs[i].exit_code, 0);
    ASSERT_TRUE(file.contains(keys[i])) << file.dump();
    EXPECT_EQ(file[keys[i]], static_cast<int>(i));
  }
}

// Tools that change the library at once (each its own entry's favourite
// mark) take turns with its index: every change is in the file.
TEST(CalyvaneCli, ConcurrentToolsKeepEveryLibraryChange) {
  testing::TempDir root;
  // The library keeps its index under local, beside the appdata folder that holds the settings.
  const auto local = root / "local";
  std::filesystem::create_directories(local / "local_videos");
  commands::LocalVideoMap videos;
  std::vector<std::string> ids;
  for (int i = 0; i < 8; ++i) {
    commands::LocalVideo v;
    // The digit completes the first group of eight, so i = 3 gives
    // 00000003-0000-4000-8000-000000000000. This holds for single digits only; more than ten
    // entries would need another format.
    v.id = fmt::format("0000000{}-0000-4000-8000-000000000000", i);
    const auto file = local / "local_videos" / fmt::format("clip{}.mp4", i);
    testing::write_text(file, "not really a video");
    v.file_path = file.string();
    v.file_name = file.filename().string();
    v.title = v.file_name;
    v.added_at = 1700000000;
    // The id is noted first, because the next line gives v away.
    ids.push_back(v.id);
    videos.emplace(v.id, std::move(v));
  }
  // Written with the program's own serializer, so that the tool starts from an index in the form
  // it expects.
  testing::write_text(local / "local_videos_index.json", commands::serialize_library_index(videos));
  const std::map<std::string, std::string> env{{"CALYVANE_DATA_DIR", root.path().string()},
                                               {"ASAN_OPTIONS", "detect_leaks=0"}};
  std::vector<testing::BinaryRun> runs(ids.size());
  {
    std::vector<std::jthread> tools;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      tools.emplace_back([&, i] {
        // Each entry is toggled exactly once, from unmarked to marked. A tool that wrote back an
        // index read before another's change would undo that mark.
        runs[i] = testing::run_binary(
            {cli(), "invoke", "toggle_local_video_favorite", nlohmann::json{{"id", ids[i]}}.dump()}, env,
            std::chrono::seconds(60));
      });
    }
  }
  const auto index = nlohmann::json::parse(testing::read_text(local / "local_videos_index.json"));
  for (std::size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(ids[i] + "\n" + runs[i].stderr_text);
    ASSERT_EQ(runs[i].exit_code, 0) << runs[i].stdout_text;
    // The exit code alone would not do: a tool can report success and have its change overwritten
    // afterwards by a slower one.
    EXPECT_EQ(index[ids[i]]["isFavorite"], true) << index.dump();
  }
}

// While the application holds its data folder (as it does for its whole
// run), the tool changes nothing there: exit status 2 and the reason.
TEST(CalyvaneCli, RefusesEveryCommandWhileTheApplicationHoldsTheDataFolder) {
  testing::TempDir root;
  // The folder has to exist before a lock file can be made in it.
  std::filesystem::create_directories(root / "appdata");
  testing::write_text(root / "appdata" / "calyvane-settings.json", R"({"theme":"dark"})");
  const std::map<std::string, std::string> env{{"CALYVANE_DATA_DIR", root.path().string()}};
  {
    // The test process plays the application by holding the lock exclusively. The lock lasts until
    // the end of the inner block, and its release there is what lets the last call through.
    auto held = platform::InterProcessLock::try_take(root / "appdata" / "calyvane-cli.lock",
                                                     platform::InterProcessLock::Kind::Exclusive);
    // Without the lock in hand, the refusals below would prove nothing.
    ASSERT_TRUE(held.held());
    // A write and a read: even a command that changes nothing is refused.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"invoke", "set_setting", R"({"key":"theme","value":"light"})"},
             {"invoke", "get_setting", R"({"key":"theme"})"}}) {
      std::vector<std::string> argv{cli()};
      argv.insert(argv.end(), args.begin(), args.end());
      auto run = testing::run_binary(argv, env);
      EXPECT_EQ(run.exit_code, 2) << args[1] << ": " << run.stdout_text;
      EXPECT_EQ(run.stdout_text, "");
      // The reason goes to standard error, so that a script reading JSON from standard output is
      // not handed a message instead.
      EXPECT_NE(run.stderr_text.find("Calyvane is running on the data folder"), std::string::npos)
          << run.stderr_text;
    }
    // Compared as text and not as JSON, so that even a rewrite with the same content but another
    // layout would be noticed.
    EXPECT_EQ(testing::read_text(root / "appdata" / "calyvane-settings.json"), R"({"theme":"dark"})");
  }
  // Once the application has ended, the tool works again.
  auto run = testing::run_binary({cli(), "invoke", "get_setting", R"({"key":"theme"})"}, env);
  EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
  EXPECT_EQ(run.stdout_text, "\"dark\"\n");
}

// Nor while an application waits to start there, nor when its lock cannot
// be taken at all: a lock it cannot open tells nothing about the
// application, so the tool changes nothing rather than guess.
TEST(CalyvaneCli, RefusesWhenItCannotBeSureTheApplicationIsAway) {
  // Each case sets either held_lock or directory and leaves the other null. The reason is a
  // fragment of the message, because the full path starts with a temporary folder whose name is
  // not known beforehand.
  struct Case {
    const char* name;
    const char* held_lock;        // held exclusively
    const char* directory;        // a folder in the lock file's place
    std::string reason;
  };
  const Case cases[] = {
      {"an application waits to start", "calyvane-starting.lock", nullptr, "Calyvane is starting on the data folder"},
      {"the lock file is a folder", nullptr, "calyvane-cli.lock", "/appdata/calyvane-cli.lock: Is a directory"},
      {"the start lock is a folder", nullptr, "calyvane-starting.lock",
       "/appdata/calyvane-starting.lock: Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir root;
    std::filesystem::create_directories(root / "appdata");
    testing::write_text(root / "appdata" / "calyvane-settings.json", R"({"theme":"dark"})");
    // Declared outside the if, so that the lock lasts until the end of this round and still holds
    // while the tool runs.
    std::optional<platform::InterProcessLock> held;
    if (c.held_lock) {
      held = platform::InterProcessLock::try_take(root / "appdata" / c.held_lock,
                                                  platform::InterProcessLock::Kind::Exclusive);
      ASSERT_TRUE(held->held());
    }
    // A folder under the lock's name makes opening it fail, which is neither "free" nor "held by
    // someone". The tool has to treat that as a refusal.
    if (c.directory) std::filesystem::create_directory(root / "appdata" / c.directory);
    auto run = testing::run_binary({cli(), "invoke", "set_setting", R"({"key":"theme","value":"light"})"},
                                   {{"CALYVANE_DATA_DIR", root.path().string()}});
    EXPECT_EQ(run.exit_code, 2) << run.stdout_text;
    EXPECT_EQ(run.stdout_text, "");
    EXPECT_NE(run.stderr_text.find(c.reason), std::string::npos) << run.stderr_text;
    // The call asked for "light"; the unchanged text shows that the refusal came before any write.
    EXPECT_EQ(testing::read_text(root / "appdata" / "calyvane-settings.json"), R"({"theme":"dark"})");
  }
}

TEST(CalyvaneCli, PassesTheStartUpGuardLikeTheApplication) {
  // The guard demands a test data folder and this call names none, so the tool must stop with
  // status 78, before it comes to run the command.
  auto refused = testing::run_binary({cli(), "invoke", "get_setting", R"({"key":"theme"})"},
                                     {{"CALYVANE_REQUIRE_TEST_DATA_DIR", "1"}});
  EXPECT_EQ(refused.exit_code, 78);
  EXPECT_TRUE(refused.stderr_text.starts_with("Calyvane refused to start.\nCALYVANE_REQUIRE_TEST_DATA_DIR=1 is set"))
      << refused.stderr_text;
  EXPECT_EQ(refused.stdout_text, "");
}

TEST(CalyvaneCli, RunsTheLogAndDiagnosticsCommands) {
  testing::TempDir root;
  // Data folder and home both lie below the temporary root, so the path check at the end holds for
  // a bundle written to either.
  const std::map<std::string, std::string> env{{"CALYVANE_DATA_DIR", (root / "data").string()},
                                               {"CALYVANE_REQUIRE_TEST_DATA_DIR", "1"},
                                               {"HOME", (root / "home").string()}};
  auto level = testing::run_binary({cli(), "invoke", "logs_set_level", R"({"level":"warn"})"}, env);
  EXPECT_EQ(level.exit_code, 0) << level.stderr_text;
  EXPECT_EQ(level.stdout_text, "\"warn\"\n");
  auto levels = testing::run_binary({cli(), "invoke", "logs_get_levels"}, env);
  EXPECT_EQ(levels.stdout_text, "[\"debug\",\"info\",\"warn\",\"error\"]\n") << levels.stderr_text;
  auto bundle = testing::run_binary({cli(), "invoke", "diagnostics_bundle"}, env);
  ASSERT_EQ(bundle.exit_code, 0) << bundle.stderr_text << bundle.stdout_text;
  // The answer is a JSON string; parsing it takes off the quotes and escapes before the text is
  // used as a path.
  auto path = nlohmann::json::parse(bundle.stdout_text).get<std::string>();
  EXPECT_TRUE(path.starts_with(root.path().string())) << path;
  EXPECT_TRUE(std::filesystem::exists(path)) << path;
}

// Arguments every command accepts the shape of (empty texts, zeros, an empty
// record), so that each call gets past the state and argument checks into
// the command itself, where empty values fail early and cheaply.
nlohmann::json placeholder_args(const app::CommandEntry& entry) {
  // Starts as an object, because a default json value is null and a command without arguments
  // would then be sent "null" in place of "{}".
  nlohmann::json args = nlohmann::json::object();
  for (const auto& spec : entry.args) {
    const std::string key(spec.key);
    // One value for each required kind: the three number kinds share 0, and a Json argument gets
    // null, which is a valid value for it. An optional kind falls to default and its key stays
    // out.
    switch (spec.kind) {
      case app::ArgKind::Text: args[key] = ""; break;
      case app::ArgKind::Bool: args[key] = false; break;
      case app::ArgKind::U8:
      case app::ArgKind::U64:
      case app::ArgKind::Number: args[key] = 0; break;
      case app::ArgKind::Json: args[key] = nullptr; break;
      case app::ArgKind::Record: args[key] = nlohmann::json::object(); break;
      default: break;  // optional: left out
    }
  }
  return args;
}

// The whole command table through the tool: every command either answers
// from its own code or is refused as needing the running application; none
// finds its state missing. The environment offers no helper programs, no
// session bus and no way out to the network, so nothing leaves the folder.
TEST(CalyvaneCli, EveryCommandRunsOrIsRefusedAsNeedingTheApplication) {
  testing::TempDir root;
  // An empty folder that becomes the whole PATH, so helper programs are not found there. The tool
  // itself still starts, since cli() gives its full path.
  std::filesystem::create_directories(root / "bin");
  std::map<std::string, std::string> env{
      {"CALYVANE_DATA_DIR", (root / "data").string()},
      {"CALYVANE_REQUIRE_TEST_DATA_DIR", "1"},
      {"HOME", (root / "home").string()},
      {"XDG_RUNTIME_DIR", (root / "run").string()},
      {"PATH", (root / "bin").string()},
      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root / "no-bus").string()},
      {"CALYVANE_UPDATE_ENDPOINT", "http://127.0.0.1:9/latest.json"},
      {"http_proxy", "http://127.0.0.1:9"},
      {"https_proxy", "http://127.0.0.1:9"},
      {"ALL_PROXY", "http://127.0.0.1:9"},
      // In a sanitized build the leak check at each exit would cost most of
      // the walk's time; the tool's leaks are the other tests' business.
      {"ASAN_OPTIONS", "detect_leaks=0"},
  };
  // The sanitizers' suppressions reach the tool as they reach this test.
  for (const char* name : {"TSAN_OPTIONS", "UBSAN_OPTIONS"}) {
    // A variable that is not set stays out of the map; an empty value in its place would not be
    // the same as none.
    if (const char* value = std::getenv(name)) env[name] = value;
  }
  // The commands that need the running application. The list works both ways: a listed command
  // must be refused, and one that is refused without being listed ends with status 2 and fails the
  // check for 0 or 1. A new command of this kind therefore has to be added here.
  const std::set<std::string_view> refused{"settings_window_is_expanded",
                                           "settings_window_expand",
                                           "settings_window_collapse",
                                           "settings_window_reset_popup_bounds",
                                           "settings_window_close",
                                           "settings_window_mark_playback_guard",
                                           "quit_app",
                                           "mpv_launch",
                                           "catalog_play_stream",
                                           "sync_tray_language",
                                           "logs_open_folder",
                                           "open_frames_folder",
                                           "open_local_videos_folder",
                                           "show_in_explorer"};

  // Names and argument kinds come from the table linked into this test, so a new command is walked
  // without being written down here.
  const auto& entries = app::application_command_table().entries();
  std::vector<testing::BinaryRun> runs(entries.size());
  // Hands out the work: next++ on the atomic gives each index to one worker, and so no element of
  // runs is written twice.
  std::atomic<std::size_t> next{0};
  auto worker = [&] {
    // The condition both takes an index and tests it. Each worker overshoots once before it stops,
    // so with three workers the counter ends at the number of entries plus three.
    for (std::size_t i; (i = next++) < entries.size();) {
      runs[i] = testing::run_binary(
          {cli(), "invoke", std::string(entries[i].name), placeholder_args(entries[i]).dump()}, env);
    }
  };
  {
    // Leaving this block joins the workers, after which runs can be read without a lock.
    std::vector<std::jthread> workers;
    for (int w = 0; w < 3; ++w) workers.emplace_back(worker);
  }

  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto name = entries[i].name;
    const auto& run = runs[i];
    SCOPED_TRACE(std::string(name) + "\n" + run.stderr_text);
    // Checked for refused commands as well, ahead of the split below.
    EXPECT_EQ(run.stdout_text.find("state not managed"), std::string::npos) << run.stdout_text;
    if (refused.contains(name)) {
      EXPECT_EQ(run.exit_code, 2);
      EXPECT_NE(run.stderr_text.find("cannot be called from the command line"), std::string::npos);
      EXPECT_EQ(run.stdout_text, "");
    } else {
      // With empty arguments an error from the command itself is a fair result, so 1 is accepted.
      // A crash, a refusal or a start-up failure has another status.
      EXPECT_TRUE(run.exit_code == 0 || run.exit_code == 1) << run.exit_code;
      // Answers and errors are both printed as JSON, so the output must parse in either case.
      EXPECT_TRUE(nlohmann::json::accept(run.stdout_text)) << run.stdout_text;
    }
  }
}

}  // namespace
}  // namespace calyvane
