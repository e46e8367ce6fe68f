// The host's command line and environment rules, and its shared log.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include <fmt/format.h>
#include <unistd.h>
#include <thread>

#include "support/fake_log_clock.hpp"
#include "wallpaper/host/host_exit.hpp"
#include "wallpaper/host/host_log.hpp"
#include "wallpaper/host/host_options.hpp"

namespace calyvane::wallpaper {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

TEST(HostOptionsTest, RectNeedsExactlyFourIntegers) {
  struct Case {
    std::string arg;
    std::optional<HostRect> want;
  };
  // Pieces are trimmed and a plus sign is allowed. A piece that is no integer is dropped, so
  // "0,0,x,1920,1080" still has its four. 2147483648 is one past the 32-bit range, which leaves
  // three numbers and no rectangle.
  const Case cases[] = {
      {"--rect=0,0,1920,1080", HostRect{0, 0, 1920, 1080}},
      {"--rect= 10 ,-20 , +5,7 ", HostRect{10, -20, 5, 7}},
      {"--rect=0,0,x,1920,1080", HostRect{0, 0, 1920, 1080}},
      {"--rect=-2147483648,2147483647,0,-1", HostRect{INT32_MIN, INT32_MAX, 0, -1}},
      {"--rect=0,0,1920", std::nullopt},
      {"--rect=0,0,1,2,3", std::nullopt},
      {"--rect=0,0,2147483648,1", std::nullopt},
      {"--rect=0,0,-,1", std::nullopt},
      {"--rect=", std::nullopt},
      {"--other", std::nullopt},
  };
  for (const auto& c : cases) {
    // The switch stands behind two other arguments, so the parser has to search the list rather
    // than look at the front.
    EXPECT_EQ(parse_rect_arg({"calyvane", "--wallpaper-host", c.arg}), c.want) << c.arg;
  }
  // The first argument carrying the switch wins.
  EXPECT_EQ(parse_rect_arg({"--rect=1,2,3,4", "--rect=5,6,7,8"}), (HostRect{1, 2, 3, 4}));
}

TEST(HostOptionsTest, TtlIsClampedAndBadValuesMeanNone) {
  // Positive values are held between 5 and 3600, so 3 becomes 5 and 7200 becomes 3600. Zero means
  // none and is not raised to 5; the same goes for negative, empty and unreadable text and for the
  // twenty-digit number, which overflows 64 bits.
  const std::map<std::string, std::uint64_t> cases = {
      {"--ttl=0", 0},      {"--ttl=-5", 0},     {"--ttl=", 0},         {"--ttl=abc", 0}, {"--ttl=1", 5},
      {"--ttl=3", 5},      {"--ttl=60", 60},    {"--ttl=+60", 60},     {"--ttl=7200", 3600},
      {"--ttl=99999999999999999999", 0},
  };
  for (const auto& [arg, want] : cases) EXPECT_EQ(parse_ttl_arg({arg}), want) << arg;
  EXPECT_EQ(parse_ttl_arg({"x"}), 0u);
}

TEST(HostOptionsTest, SwitchesTakeTheirTextAndWebViewMustMatchExactly) {
  // "--seed=" gives an empty text, which differs from a missing switch, and "--seed-salt=m1" must
  // not be taken for the seed. The longer "--webview2x" does not count as "--webview2".
  const auto o = parse_host_options({"calyvane", "--webview2x", "--seed=", "--seed-salt=m1", "--settings=/s.json",
                                     "--wallpaper-dir=/d", "--dcomp"},
                                    {});
  EXPECT_FALSE(o.webview2);
  EXPECT_EQ(o.seed, "");
  EXPECT_EQ(o.seed_salt, "m1");
  EXPECT_EQ(o.settings_path, "/s.json");
  EXPECT_EQ(o.wallpaper_dir, "/d");
  EXPECT_FALSE(o.wallpaper_url);
  EXPECT_TRUE(parse_host_options({"a", "--webview2", "b"}, {}).webview2);
}

TEST(HostOptionsTest, EnvFlagAndPresence) {
  std::map<std::string, std::string> env;
  // Reads the map by reference, so each change to env is seen by the next call.
  const platform::EnvLookup lookup = [&](const char* n) -> std::optional<std::string> {
    auto it = env.find(n);
    return it == env.end() ? std::nullopt : std::optional(it->second);
  };
  // Surrounding spaces and letter case are ignored, but the whole text has to match: "yes please"
  // is false, and so is "on". The lone byte 0xff is not valid UTF-8 and must simply give false.
  const std::map<std::string, bool> cases = {
      {" Yes ", true}, {"1", true}, {"TRUE", true}, {"on", false}, {"0", false}, {"", false}, {"yes please", false},
      {"\xff", false},
  };
  for (const auto& [value, want] : cases) {
    env["V"] = value;
    EXPECT_EQ(env_flag("V", lookup), want) << value;
  }
  env["V"] = "0";
  // Presence ignores the value, so "0" is present although it reads as false as a flag.
  EXPECT_TRUE(env_present("V", lookup));
  env.clear();
  EXPECT_FALSE(env_flag("V", lookup));
  EXPECT_FALSE(env_present("V", lookup));
}

TEST(HostOptionsTest, DebugForms) {
  // Quotes and backslashes inside a text are escaped, so the output stays unambiguous.
  EXPECT_EQ(debug_list({"a", "b\"c"}), R"(["a", "b\"c"])");
  EXPECT_EQ(debug_optional(std::nullopt), "None");
  EXPECT_EQ(debug_optional("C:\\x"), R"(Some("C:\\x"))");
}

TEST(HostExitTest, EveryCodeHasItsOwnStatus) {
  // A set drops duplicates, so two codes sharing a status would make it smaller than the table.
  std::set<int> statuses;
  for (const auto& e : kHostExitStatuses) statuses.insert(e.posix_status);
  EXPECT_EQ(statuses.size(), kHostExitStatuses.size());
  EXPECT_EQ(host_exit_status(0), 0);
  EXPECT_NE(host_exit_status(kHostExitWebProcess), 0);
  EXPECT_NE(host_exit_status(kHostExitWebProcess), 78);  // the start-up guard's own code
}

class HostLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test runs in a process of its own, and several may start in the
    // same millisecond with the same seed: the pid keeps their folders apart.
    dir_ = fs::temp_directory_path() /
           fmt::format("calyvane-hostlog-{}-{}", ::getpid(), ::testing::UnitTest::GetInstance()->random_seed());
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// 9042 ms carries over into 9 s and 42 ms, which gives "07:05:09.042". The log folder does not
// exist beforehand, so the log has to create it.
TEST_F(HostLogTest, LineFormatCarriesLocalTimeAndPid) {
  testing::FakeLogClock clock(testing::FakeLogClock::local(std::chrono::year_month_day{std::chrono::year{2026}, std::chrono::month{3}, std::chrono::day{4}},
                                                           std::chrono::hours{7} + std::chrono::minutes{5} +
                                                               std::chrono::milliseconds{9042},
                                                           std::chrono::hours{2}),
                              std::chrono::hours{2});
  HostLog log(dir_ / "logs", 4242, clock);
  log.write("hello");
  std::ifstream in(dir_ / "logs" / "wallpaper-host.log");
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "07:05:09.042 p4242 hello");
}

TEST_F(HostLogTest, RollsOnlyAboveTheLimitAndReplacesTheOldCopy) {
  fs::create_directories(dir_);
  const fs::path log = dir_ / "wallpaper-host.log";
  const fs::path old = dir_ / "wallpaper-host.log.1";
  std::ofstream(old) << "older";
  // The temporary stream closes at the end of the statement, so all bytes are on disk before the
  // size is checked.
  std::ofstream(log) << std::string(kHostLogLimit, 'x');
  roll_log_file(log, kHostLogLimit);
  EXPECT_EQ(fs::file_size(log), kHostLogLimit);  // exactly 4 MiB stays
  std::ofstream(log, std::ios::app) << "y";
  roll_log_file(log, kHostLogLimit);
  EXPECT_FALSE(fs::exists(log));
  // The size is that of the rolled file, one byte over the limit, which shows that the text
  // "older" was replaced and not appended to.
  EXPECT_EQ(fs::file_size(old), kHostLogLimit + 1);
  roll_log_file(dir_ / "missing.log", 1);  // nothing to do, no error
}

// A page that logs megabyte lines: each is cut at 8 KiB with a marker, and
// the file rolls by the bytes written, not by the count of lines.
TEST_F(HostLogTest, LongLinesAreCutAndTheRollFollowsTheBytesWritten) {
  const fs::path logs = dir_ / "logs";
  fs::create_directories(logs);
  std::ofstream(logs / "wallpaper-host.log") << std::string(kHostLogLimit - 100, 'x') << '\n';
  testing::FakeLogClock clock;
  HostLog log(logs, 7, clock);
  // "é" is two bytes: the cut falls inside one and moves back before it.
  std::string huge = "x";
  // This makes 1 + 2 × 524288 = 1048577 bytes. After the single "x" every "é" starts at an odd
  // offset, so one covers bytes 8191 and 8192; a cut at 8192 would split it, and 8191 bytes are
  // kept.
  for (int i = 0; i < 512 * 1024; ++i) huge += "é";
  for (int i = 0; i < 40; ++i) log.write(huge);
  int lines = 0;
  for (const fs::path& p : {logs / "wallpaper-host.log", logs / "wallpaper-host.log.1"}) {
    ASSERT_TRUE(fs::exists(p));
    // The size is checked only after a number of written bytes, not at every line, so a file may
    // pass the limit by that amount and a little more.
    EXPECT_LE(fs::file_size(p), kHostLogLimit + kHostLogRollCheckBytes + 2 * kHostLogLineCap) << p;
    std::ifstream in(p);
    for (std::string line; std::getline(in, line);) {
      // Skips the filler written before the log was opened.
      if (line.starts_with("xxx")) continue;
      ++lines;
      EXPECT_TRUE(line.ends_with("é [cut at 8191 of 1048577 bytes]")) << line.substr(line.size() - 40);
      EXPECT_LT(line.size(), kHostLogLineCap + 64);
    }
  }
  // Counted over both files, so a line lost or doubled by the roll would show.
  EXPECT_EQ(lines, 40);
}

TEST_F(HostLogTest, SeveralWritersKeepWholeLinesAndRollWhenTheirBytesAddUp) {
  const fs::path logs = dir_ / "logs";
  fs::create_directories(logs);
  // Just below the limit: a writer's next 64 KiB cross it and roll.
  std::ofstream(logs / "wallpaper-host.log") << std::string(kHostLogLimit - 100, 'x') << '\n';
  testing::FakeLogClock clock;
  std::vector<std::jthread> writers;
  // Each thread opens its own log on the same folder under its own pid, as separate hosts would. A
  // line takes 225 to 227 bytes with its newline, so 300 of them come to 67990 bytes, just over 64
  // KiB for each writer.
  for (std::uint32_t pid : {11u, 22u, 33u}) {
    writers.emplace_back([&, pid] {
      HostLog log(logs, pid, clock);
      for (int i = 0; i < 300; ++i) log.write(fmt::format("line {} {}", i, std::string(200, 'a' + pid % 26)));
    });
  }
  // Destroying the threads joins them, so every writer has finished before the files are read.
  writers.clear();
  ASSERT_TRUE(fs::exists(logs / "wallpaper-host.log.1"));
  std::map<std::string, int> per_pid;
  for (const fs::path& p : {logs / "wallpaper-host.log", logs / "wallpaper-host.log.1"}) {
    std::ifstream in(p);
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("xxx")) continue;
      // Every line is whole: time, pid, text of 200 letters of its writer.
      ASSERT_EQ(line.size(), line.find("line ") + 5 + line.substr(line.find("line ") + 5).find(' ') + 1 + 200) << line;
      // The time and its space take 13 characters, so the next three are the "p" and the two-digit
      // pid.
      per_pid[line.substr(13, 3)]++;
    }
  }
  EXPECT_EQ(per_pid["p11"], 300);
  EXPECT_EQ(per_pid["p22"], 300);
  EXPECT_EQ(per_pid["p33"], 300);
}

}  // namespace
}  // namespace calyvane::wallpaper
