#include "commands/logs.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "logging/daily_file.hpp"
#include "logging/levels.hpp"
#include "logging/log_layer.hpp"
#include "support/temp_dir.hpp"
#include "support/fake_log_clock.hpp"

namespace calyvane {
namespace {

using namespace std::chrono;
namespace fs = std::filesystem;

struct LogsCommandsTest : ::testing::Test {
  testing::TempDir dir;
  testing::FakeLogClock clock{testing::FakeLogClock::local(2026y / 12 / 12, 10h)};
  std::shared_ptr<LogManager> manager = std::make_shared<LogManager>(dir.path(), clock);
  LogFilterHandle handle;

  void TearDown() override {
    log::install_layer(nullptr);
    log::replace_filter(build_log_filter("info"));
  }
  void add(const char* level, const char* module, const char* message) {
    manager->push_entry(LogEntry{"t", level, module, message, std::nullopt});
  }
  void add_sample() {
    add("info", "STARTUP", "Logging system initialized");
    add("debug", "MPV", "launched player");
    add("warn", "LOGS", "Rollover slow");
    add("error", "WALLPAPER", "attach failed");
    add("info", "STARTUP", "Step 1/7");
    add("info", "Ünicode", "ÄRGER im Log");
  }
  static std::vector<std::string> messages(const nlohmann::json& arr) {
    std::vector<std::string> out;
    for (const auto& e : arr) out.push_back(e["message"]);
    return out;
  }
};

TEST_F(LogsCommandsTest, GetFiltersByLevelModuleSearchAndLimit) {
  add_sample();
  using V = std::vector<std::string>;
  const V all = {"Logging system initialized", "launched player", "Rollover slow", "attach failed", "Step 1/7",
                 "ÄRGER im Log"};
  struct Case {
    nlohmann::json filter;
    V expected;
  };
  const Case cases[] = {
      {nullptr, all},
      {{{"level", nullptr}, {"module", nullptr}}, all},
      {{{"level", "WARN"}}, {"Rollover slow", "attach failed"}},
      {{{"level", " warning "}}, {"Rollover slow", "attach failed"}},
      {{{"level", "warn"}}, {"Rollover slow", "attach failed"}},
      {{{"level", "trace"}}, all},
      {{{"level", "fatal"}}, {"Logging system initialized", "Rollover slow", "attach failed", "Step 1/7", "ÄRGER im Log"}},
      {{{"module", "Startup"}}, {"Logging system initialized", "Step 1/7"}},
      {{{"module", "STARTUPX"}}, {}},
      {{{"search", "startup"}}, {"Logging system initialized", "Step 1/7"}},  // through the module
      {{{"search", "ROLLOVER"}}, {"Rollover slow"}},
      {{{"search", "ärger"}}, {"ÄRGER im Log"}},  // Unicode lower-casing
      {{{"search", "ünicode"}}, {"ÄRGER im Log"}},
      {{{"search", ""}}, all},
      {{{"module", "startup"}, {"limit", 1}}, {"Step 1/7"}},
      {{{"limit", 0}}, {}},
      {{{"limit", 100}}, all},
      {nlohmann::json::array({"error", nullptr, nullptr, nullptr}), {"attach failed"}},
      {{{"other", 1}}, all},
  };
  for (const auto& c : cases) {
    auto filter = decode_log_filter(c.filter);
    ASSERT_TRUE(filter) << c.filter.dump();
    auto got = logs_get(*manager, *filter);
    ASSERT_TRUE(got);
    EXPECT_EQ(messages(*got), c.expected) << c.filter.dump();
  }
}

TEST_F(LogsCommandsTest, LimitKeepsTheNewestInOrder) {
  for (int i = 1; i <= 1000; ++i) add("info", "N", std::to_string(i).c_str());
  auto got = logs_get(*manager, LogFilter{.limit = 500});
  ASSERT_EQ(got->size(), 500u);
  EXPECT_EQ((*got)[0]["message"], "501");
  EXPECT_EQ((*got)[499]["message"], "1000");
}

TEST_F(LogsCommandsTest, FilterArgumentsOfTheWrongTypeFail) {
  for (const auto& bad : {nlohmann::json{{"limit", -1}}, nlohmann::json{{"level", 3}},
                          nlohmann::json{{"limit", 1.5}}, nlohmann::json("warn"), nlohmann::json::array({1})}) {
    EXPECT_FALSE(decode_log_filter(bad)) << bad.dump();
  }
  EXPECT_EQ(decode_log_filter({{"limit", -1}}).error().text(), "invalid value: integer `-1`, expected u64");
}

TEST_F(LogsCommandsTest, ModulesStatsAndLevels) {
  add_sample();
  EXPECT_EQ(*logs_get_modules(*manager), nlohmann::json({"LOGS", "MPV", "STARTUP", "WALLPAPER", "Ünicode"}));
  std::ofstream(dir / "calyvane-2026-12-12.log") << "12345";
  const auto stats = *logs_get_stats(*manager);
  EXPECT_EQ(stats["totalEntries"], 6);
  EXPECT_EQ(stats["byLevel"], nlohmann::json({{"debug", 1}, {"info", 3}, {"warn", 1}, {"error", 1}}));
  EXPECT_EQ(stats["fileSizeBytes"], 5);
  EXPECT_EQ(*logs_get_levels(), nlohmann::json({"debug", "info", "warn", "error"}));
}

TEST_F(LogsCommandsTest, ClearEmptiesRingAndDailyFilesButNotTheHostLog) {
  add_sample();
  for (const char* name : {"calyvane-2026-12-12.log", "calyvane-2026-12-12.log.1", "calyvane-2020-01-01.log",
                           "calyvane-notes.log", "wallpaper-host.log", "other.txt"})
    std::ofstream(dir / name) << "data";
  EXPECT_EQ(*logs_clear(*manager), true);
  EXPECT_TRUE(manager->entries().empty());
  EXPECT_TRUE(fs::exists(dir / "wallpaper-host.log"));
  EXPECT_TRUE(fs::exists(dir / "other.txt"));
  EXPECT_FALSE(fs::exists(dir / "calyvane-2026-12-12.log.1"));
  EXPECT_FALSE(fs::exists(dir / "calyvane-2020-01-01.log"));
  EXPECT_FALSE(fs::exists(dir / "calyvane-notes.log"));
  ASSERT_TRUE(fs::exists(dir / "calyvane-2026-12-12.log"));
  const auto stats = *logs_get_stats(*manager);
  EXPECT_EQ(stats["totalEntries"], 0);
  EXPECT_EQ(stats["fileSizeBytes"], 0);
  EXPECT_EQ(stats["byLevel"], nlohmann::json::object());
}

TEST_F(LogsCommandsTest, SetLevelChangesFilterAndCaptureLevel) {
  std::vector<std::string> err;
  log::install_layer(std::make_shared<LogLayer>(false, LogEventEmitter{}, std::make_shared<PendingLogBatch>(), manager,
                                                [&](std::string_view l) { err.emplace_back(l); }));
  // The capture level starts at debug, but the filter in force decides what
  // is recorded: info lets no debug event through, so info is the answer,
  // and a filter that lets one target speak at debug gives debug.
  log::replace_filter(build_log_filter("info"));
  EXPECT_EQ(*logs_get_level(*manager), "info");
  log::replace_filter(*log::Filter::parse("warn,MPV=debug"));
  EXPECT_EQ(*logs_get_level(*manager), "debug");
  log::replace_filter(*log::Filter::parse("off"));
  EXPECT_EQ(*logs_get_level(*manager), "error");

  EXPECT_EQ(*logs_set_level(*manager, handle, "trace"), "trace");
  EXPECT_EQ(*logs_get_level(*manager), "debug");
  EXPECT_TRUE(log::enabled(log::Level::Trace, "MPV"));

  err.clear();
  EXPECT_EQ(*logs_set_level(*manager, handle, "verbose"), "info");
  ASSERT_EQ(err.size(), 2u);
  EXPECT_NE(err[0].find("[WARN ] [LOGS] Unknown log level 'verbose'"), std::string::npos);
  EXPECT_NE(err[1].find("[INFO ] [LOGS] Log level changed to: info"), std::string::npos);
  EXPECT_EQ(*logs_get_level(*manager), "info");

  err.clear();
  EXPECT_EQ(*logs_set_level(*manager, handle, " WARN "), "warn");
  EXPECT_TRUE(err.empty());  // the change line itself is filtered out now
  EXPECT_EQ(*logs_get_level(*manager), "warn");
  EXPECT_FALSE(log::enabled(log::Level::Info, "STARTUP"));
}

TEST_F(LogsCommandsTest, OpenFolderHandsTheLogsFolderToTheBrowser) {
  std::string opened;
  EXPECT_EQ(*logs_open_folder(*manager, [&](std::string_view p) -> Result<void> {
    opened = p;
    return {};
  }),
            true);
  EXPECT_EQ(opened, dir.path().string());
  auto failed = logs_open_folder(*manager, [](std::string_view) -> Result<void> {
    return fail(AppError::from_io(std::make_error_code(std::errc::no_such_file_or_directory)));
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), std::make_error_code(std::errc::no_such_file_or_directory).message());
}

}  // namespace
}  // namespace calyvane
