// The crash handler: the line it writes before logging is up, in a forked
// child that really dies, and the player it ends on the way.
#include "startup/panic_handler.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/process.hpp"
#include "platform/shell/worker_pools.hpp"
#include "services/mpv/player_process_id.hpp"
#include "support/fake_ytdlp.hpp"
#include "support/log_capture.hpp"
#include "support/sanitizers.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace calyvane {
namespace {

// The one daily file in the logs folder, read whole.
std::string daily_file_text(const std::filesystem::path& logs) {
  std::string text;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(logs, ec)) {
    if (e.path().filename().string().starts_with("calyvane-")) text += testing::read_text(e.path());
  }
  return text;
}

// The JSON after " | " on the crash line.
nlohmann::json crash_json(const std::string& line) {
  auto bar = line.find(" | ");
  if (bar == std::string::npos) return nullptr;
  auto end = line.find('\n', bar);
  return nlohmann::json::parse(line.substr(bar + 3, end == std::string::npos ? std::string::npos : end - bar - 3),
                               nullptr, false);
}

TEST(CrashLine, StaysOneLineOfValidJson) {
  struct Case {
    CrashReport report;
    const char* file;
    const char* payload;
  };
  const Case cases[] = {
      {{"src\\startup\\app_setup.cpp", 12, 5, "said \"no\""}, "src/startup/app_setup.cpp", "said 'no'"},
      {{"a.cpp", 1, 1, "two\nlines and a \\ backslash"}, "a.cpp", "two\nlines and a \\ backslash"},
      {{"a.cpp", 1, 1, std::string(kNonStringPayload)}, "a.cpp", "<non-string panic payload>"},
  };
  for (const auto& c : cases) {
    const auto line = crash_file_line("2026-12-13T10:00:00+01:00", c.report);
    EXPECT_TRUE(line.starts_with("[2026-12-13T10:00:00+01:00] [ERROR] [STARTUP] PANIC: Calyvane crashed unexpectedly | {"))
        << line;
    EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
    auto j = crash_json(line);
    ASSERT_TRUE(j.is_object()) << line;
    EXPECT_EQ(j.dump(), nlohmann::json({{"panic_file", c.file},
                                        {"panic_line", c.report.line},
                                        {"panic_column", c.report.column},
                                        {"panic_payload", c.payload}})
                            .dump());
    EXPECT_EQ(line.substr(line.find(" | ") + 3, 14), "{\"panic_file\":");
  }
}

class CrashDeathTest : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  testing::ScopedEnv env_{"CALYVANE_DATA_DIR", dir_.path().string()};
  std::filesystem::path logs() const { return dir_.path() / "local" / "logs"; }
};

TEST_F(CrashDeathTest, PanicBeforeLoggingWritesTheLineAndEndsThePlayer) {
  if (testing::kThreadSanitizer) GTEST_SKIP() << testing::kNoThreadsAfterForkUnderTsan;
  // A stand-in for the player: it must not outlive the crash.
  auto player = platform::start_process({"/bin/sleep", {"30"}, {}, {}});
  ASSERT_TRUE(player);
  const int pid = player->pid();
  EXPECT_DEATH(
      {
        install_crash_handler();
        player_process_id() = static_cast<std::uint32_t>(pid);
        // Off the test's own thread: gtest would catch it there.
        std::thread([] { panic("setup broke \"badly\""); }).join();
      },
      "PANIC: Calyvane crashed unexpectedly");
  const auto text = daily_file_text(logs());
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.find("] [ERROR] [STARTUP] PANIC: Calyvane crashed unexpectedly | "), std::string::npos) << text;
  auto j = crash_json(text);
  ASSERT_TRUE(j.is_object()) << text;
  EXPECT_EQ(j["panic_payload"], "setup broke 'badly'");
  EXPECT_TRUE(j["panic_file"].get<std::string>().ends_with("panic_handler_test.cpp"));
  EXPECT_GT(j["panic_line"].get<int>(), 0);
  // One line: the abort that follows the report writes no second one.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  auto status = player->wait(std::chrono::seconds(5));
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, SIGKILL);
}

TEST_F(CrashDeathTest, NonTextExceptionIsReportedAsSuch) {
  if (testing::kThreadSanitizer) GTEST_SKIP() << testing::kNoThreadsAfterForkUnderTsan;
  EXPECT_DEATH(
      {
        install_crash_handler();
        std::thread([] { throw 42; }).join();
      },
      "<non-string panic payload>");
  EXPECT_EQ(crash_json(daily_file_text(logs()))["panic_payload"], "<non-string panic payload>");
}

TEST_F(CrashDeathTest, FatalSignalWritesTheLineAndDiesOfTheSignal) {
  EXPECT_EXIT(
      {
        install_crash_handler();
        ::raise(SIGSEGV);
      },
      ::testing::KilledBySignal(SIGSEGV), "fatal signal SIGSEGV");
  auto j = crash_json(daily_file_text(logs()));
  ASSERT_TRUE(j.is_object());
  EXPECT_EQ(j["panic_payload"], "fatal signal SIGSEGV");
}

TEST_F(CrashDeathTest, AfterLoggingIsUpThePanicGoesOnlyThroughLogging) {
  if (testing::kThreadSanitizer) GTEST_SKIP() << testing::kNoThreadsAfterForkUnderTsan;
  EXPECT_DEATH(
      {
        install_crash_handler();
        set_logging_ready();
        std::thread([] { panic("late"); }).join();
      },
      "");
  EXPECT_TRUE(daily_file_text(logs()).empty());
}

TEST(GuardedThread, APanicOnAThreadIsThePanicOfTheApplicationButNotFatal) {
  testing::LogCapture logs;
  // The player the crash must end: a real child process.
  auto player = platform::start_process({"sleep", {"30"}});
  ASSERT_TRUE(player);
  player_process_id().store(static_cast<std::uint32_t>(player->pid()));
  bool ran_after = false;
  std::uint32_t line = 0;
  std::thread([&] {
    run_guarded("test-thread", [&] {
      line = std::source_location::current().line() + 1;
      panic("boom on a worker");
    });
    ran_after = true;
  }).join();
  player_process_id().store(0);
  EXPECT_TRUE(ran_after);
  auto status = player->wait(std::chrono::seconds(10));
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, SIGKILL);

  std::vector<testing::CapturedLog> crashes;
  for (auto& e : logs.events()) {
    if (e.level == log::Level::Error && e.message == kPanicMessage) crashes.push_back(e);
  }
  ASSERT_EQ(crashes.size(), 1u);
  ASSERT_EQ(crashes[0].fields.size(), 4u);
  EXPECT_EQ(crashes[0].fields[0].key, "panic_file");
  EXPECT_TRUE(crashes[0].fields[0].value.ends_with("panic_handler_test.cpp")) << crashes[0].fields[0].value;
  EXPECT_EQ(crashes[0].fields[1].value, std::to_string(line));
  EXPECT_EQ(crashes[0].fields[3].value, "boom on a worker");
}

TEST(GuardedThread, AJobThatThrowsOnAPoolIsAPanicAndThePoolGoesOn) {
  testing::LogCapture logs;
  auto player = platform::start_process({"sleep", {"30"}});
  ASSERT_TRUE(player);
  player_process_id().store(static_cast<std::uint32_t>(player->pid()));
  install_pool_panic_hook();
  {
    shell::WorkerPools pools({1, 1});
    pools.spawn([] { panic("boom in a pool job"); }, "exploding job");
    // The same single pool thread still runs the next job.
    EXPECT_EQ(pools.run_task([] { return 7; }).get(), 7);
  }
  shell::WorkerPools::set_panic_hook(nullptr);
  player_process_id().store(0);
  auto status = player->wait(std::chrono::seconds(10));
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, SIGKILL);
  int crashes = 0;
  for (auto& e : logs.events()) {
    if (e.level == log::Level::Error && e.message == kPanicMessage) {
      ++crashes;
      ASSERT_EQ(e.fields.size(), 4u);
      EXPECT_EQ(e.fields[3].value, "boom in a pool job");
    }
  }
  EXPECT_EQ(crashes, 1);
}

}  // namespace
}  // namespace calyvane
