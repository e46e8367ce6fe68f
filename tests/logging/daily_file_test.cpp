/*
 * Checks the daily log files in a temporary folder with a fake clock: which names count as the
 * app's, which old files are pruned and when writing moves to another file. append_to_daily_file
 * picks the file by the clock's local date, so passing midnight switches files and prunes. A file
 * that has reached kLogFileSizeCap is renamed to .log.1 before the next line is written. The
 * failed-rename test logs through an installed LogLayer, because the warning is itself a log line.
 */
#include "logging/daily_file.hpp"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "logging/levels.hpp"
#include "logging/log_layer.hpp"
#include "logging/log_manager.hpp"
#include "support/temp_dir.hpp"
#include "support/fake_log_clock.hpp"

namespace calyvane {
namespace {

using namespace std::chrono;
namespace fs = std::filesystem;

// The temporary stream closes at the end of the statement, so the text is in the file before the
// next step reads it. An existing file is truncated.
void touch(const fs::path& p, const std::string& text = "x\n") { std::ofstream(p) << text; }
std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
LogEntry entry(std::string message) { return LogEntry{"ts", "info", "M", std::move(message), std::nullopt}; }

TEST(DailyFileTest, NamesAndRecognisedFiles) {
  EXPECT_EQ(log_file_name(2026y / 12 / 12), "calyvane-2026-12-12.log");
  EXPECT_EQ(log_file_path("/l", 2026y / 1 / 5), fs::path("/l/calyvane-2026-01-05.log"));
  // A name needs the calyvane- prefix and .log, with at most a dot and digits after that. The
  // middle need not be a date, so calyvane-notes.log counts.
  const std::pair<const char*, bool> cases[] = {
      {"calyvane-2026-12-12.log", true},     {"calyvane-2026-12-12.log.1", true},
      {"calyvane-2026-12-12.log.12", true},  {"calyvane-2026-12-12.log.bak", false},
      {"calyvane-2026-12-12.log.", false},   {"wallpaper-host.log", false},
      {"calyvane-", false},                  {"calyvane-\xFF.log", false},
      {"calyvane-notes.log", true},          {"calyvane-x.log.1a", false},
  };
  for (const auto& [name, counts] : cases) EXPECT_EQ(is_app_log_file(name), counts) << name;
}

TEST(DailyFileTest, PruneKeepsFourteenDaysAndForeignNames) {
  testing::TempDir dir;
  const std::pair<const char*, bool> files[] = {
      {"calyvane-2026-12-06.log", true},     {"calyvane-2026-12-06.log.1", true},
      {"calyvane-2026-12-05.log", false},    {"calyvane-2026-12-05.log.1", false},
      {"calyvane-2025-01-01.log", false},    {"calyvane-notes.log", true},
      {"calyvane-2026-13-45.log", true},     {"wallpaper-host.log", true},
      {"calyvane-2026-12-20.log", true},     {"calyvane-2026-12-01.log.bak", true},
  };
  for (const auto& [name, kept] : files) touch(dir / name);
  prune_old_logs(dir.path(), 2026y / 12 / 20);
  for (const auto& [name, kept] : files) EXPECT_EQ(fs::exists(dir / name), kept) << name;
}

TEST(DailyFileTest, SwitchesFileAtLocalMidnightAndPrunes) {
  testing::TempDir dir;
  const seconds offset = hours{3};  // local time runs ahead of UTC
  // This is 20:59:59.9 in UTC. After 200 ms it is 00:00:00.1 on the 21st locally but still the
  // 20th in UTC, so choosing the file by UTC date would fail here.
  testing::FakeLogClock clock(testing::FakeLogClock::local(2026y / 12 / 20, 23h + 59min + 59s + 900ms, offset), offset);
  touch(dir / "calyvane-2026-12-06.log");  // 14 days before the 20th: kept until the 21st
  LogManager manager(dir.path(), clock);
  append_to_daily_file(manager, entry("late"));
  clock.advance(200ms);
  append_to_daily_file(manager, entry("early"));
  EXPECT_EQ(slurp(dir / "calyvane-2026-12-20.log"), "[ts] [info] [M] late\n");
  EXPECT_EQ(slurp(dir / "calyvane-2026-12-21.log"), "[ts] [info] [M] early\n");
  EXPECT_FALSE(fs::exists(dir / "calyvane-2026-12-06.log"));
  EXPECT_EQ(current_log_file(manager), dir / "calyvane-2026-12-21.log");
}

// Members are built in this order, so dir and clock must stand before the manager that is made
// from them.
struct RolloverTest : ::testing::Test {
  testing::TempDir dir;
  testing::FakeLogClock clock{testing::FakeLogClock::local(2026y / 12 / 12, 12h)};
  std::shared_ptr<LogManager> manager = std::make_shared<LogManager>(dir.path(), clock);
  fs::path today = dir / "calyvane-2026-12-12.log";
  fs::path rolled = dir / "calyvane-2026-12-12.log.1";

  // Reaches a given size by extending an empty file with zero bytes, without writing them one by
  // one. Earlier content is dropped.
  void sparse(const fs::path& p, std::uintmax_t size) {
    touch(p, "");
    fs::resize_file(p, size);
  }
};

TEST_F(RolloverTest, AtTheCapTheFileMovesToDotOneBeforeTheNextLine) {
  sparse(today, kLogFileSizeCap - 1);
  append_to_daily_file(*manager, entry("still here"));
  // The size is checked before the write and does not count the coming line: 16 characters of
  // prefix, 10 of message and the newline make 27.
  EXPECT_EQ(fs::file_size(today), kLogFileSizeCap - 1 + 27);  // a file may end a little above the cap
  EXPECT_FALSE(fs::exists(rolled));

  sparse(today, kLogFileSizeCap);
  touch(rolled, "older copy");
  append_to_daily_file(*manager, entry("fresh"));
  EXPECT_EQ(fs::file_size(rolled), kLogFileSizeCap);  // replaced the earlier copy
  EXPECT_EQ(slurp(today), "[ts] [info] [M] fresh\n");
}

TEST_F(RolloverTest, AFailedRenameIsReportedOncePerSeries) {
  std::vector<std::string> err;
  auto layer = std::make_shared<LogLayer>(false, LogEventEmitter{}, std::make_shared<PendingLogBatch>(), manager,
                                          [&](std::string_view l) { err.emplace_back(l); });
  log::install_layer(layer);
  sparse(today, kLogFileSizeCap);
  fs::create_directories(rolled / "blocker");  // a non-empty folder cannot be replaced by a rename
  log::info("T", "one");
  log::info("T", "two");
  const std::string content = slurp(today);
  const std::string warning = "[2026-12-12T12:00:00+00:00] [warn] [LOGS] Log rollover failed (" + today.string() + " kept growing past the size cap): ";
  // The file begins with kLogFileSizeCap zero bytes, so the first appended line starts at exactly
  // that offset.
  EXPECT_EQ(content.find(warning), kLogFileSizeCap);  // the warning precedes the line that triggered it
  EXPECT_EQ(content.find(warning, kLogFileSizeCap + 1), std::string::npos);
  EXPECT_LT(content.find("[T] one"), content.find("[T] two"));
  EXPECT_TRUE(manager->rollover_warned.load());

  fs::remove_all(rolled);
  log::info("T", "three");  // rename succeeds: the flag clears
  EXPECT_FALSE(manager->rollover_warned.load());
  EXPECT_EQ(slurp(today), "[2026-12-12T12:00:00+00:00] [info] [T] three\n");
  EXPECT_TRUE(fs::exists(rolled));
  // The layer's sink refers to the local err, so the layer has to be uninstalled before the test
  // returns.
  log::install_layer(nullptr);
  EXPECT_EQ(std::count_if(err.begin(), err.end(), [](const std::string& l) { return l.find("rollover") != std::string::npos; }), 1);
}

}  // namespace
}  // namespace calyvane
