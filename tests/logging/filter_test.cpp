/*
 * Checks how filter text decides which log lines pass, and that the process-wide filter can be
 * swapped while other threads read it. Filter::parse gives a filter or nothing, build_log_filter
 * makes one from a level, and replace_filter installs it for log::enabled to consult. Two tests
 * cover lifetime: replaced filters are freed under load, and logging still works during exit().
 */
#include "logging/filter.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "logging/init_logging.hpp"
#include "logging/levels.hpp"
#include "support/sanitizers.hpp"

namespace calyvane {
namespace {

using log::Level;

class FilterTest : public ::testing::Test {
 protected:
  // The filter is shared by the whole process, so each test puts info back for the next one.
  void TearDown() override { log::replace_filter(build_log_filter("info")); }
};

TEST_F(FilterTest, DirectivesDecideByMostSpecificTarget) {
  struct Case {
    const char* filter;
    Level level;
    const char* target;
    bool enabled;
  };
  // A directive for a target overrides the bare level. It covers the target itself and names that
  // continue with ::, so MPV=trace reaches MPV::ipc but not MPVX, which falls back to warn. A
  // target without a level lets even trace through, and text with no bare level leaves other
  // targets at error.
  const Case cases[] = {
      {"info", Level::Info, "STARTUP", true},
      {"info", Level::Debug, "STARTUP", false},
      {"warn", Level::Info, "MPV", false},
      {"warn", Level::Error, "MPV", true},
      {"warn,MPV=trace", Level::Trace, "MPV", true},
      {"warn,MPV=trace", Level::Trace, "MPV::ipc", true},
      {"warn,MPV=trace", Level::Info, "MPVX", false},
      {"debug,HTTP_CLIENT=warn", Level::Info, "HTTP_CLIENT", false},
      {"debug,HTTP_CLIENT=warn", Level::Debug, "LOGS", true},
      {"info,a=off", Level::Error, "a", false},
      {"MPV", Level::Trace, "MPV", true},
      {"MPV", Level::Warn, "STARTUP", false},  // no bare level: errors only
      {"MPV", Level::Error, "STARTUP", true},
      {"", Level::Error, "X", true},
      {"", Level::Warn, "X", false},
      {" Info , MPV = DEBUG ,", Level::Debug, "MPV", true},
      {"error,calyvane=debug,calyvane_lib=warn", Level::Debug, "calyvane_lib::x", false},
      {"error,calyvane=debug,calyvane_lib=warn", Level::Debug, "calyvane::x", true},
  };
  for (const auto& c : cases) {
    auto f = log::Filter::parse(c.filter);
    ASSERT_TRUE(f) << c.filter;
    EXPECT_EQ(f->enabled(c.level, c.target), c.enabled) << c.filter << " / " << c.target;
  }
}

TEST_F(FilterTest, RejectsBadDirectives) {
  // One bad directive rejects the whole text: info,x= fails although its first part is valid.
  for (const char* bad : {"MPV=loud", "=info", "a b=info", "info,x=", "verbose level"}) {
    EXPECT_FALSE(log::Filter::parse(bad)) << bad;
  }
}

TEST_F(FilterTest, ReplacingTheProcessFilterTakesEffectAtOnce) {
  log::replace_filter(build_log_filter("warn"));
  EXPECT_FALSE(log::enabled(Level::Info, "STARTUP"));
  EXPECT_TRUE(log::enabled(Level::Warn, "STARTUP"));
  log::replace_filter(build_log_filter("trace"));
  EXPECT_TRUE(log::enabled(Level::Trace, "STARTUP"));
  // Our library targets stay at warn whatever the level.
  EXPECT_FALSE(log::enabled(Level::Info, log::kHttpClientTarget));
  EXPECT_FALSE(log::enabled(Level::Debug, log::kHtmlParserTarget));
  EXPECT_TRUE(log::enabled(Level::Warn, log::kCssSelectorTarget));
}

TEST_F(FilterTest, ReplacedFiltersAreFreedWhileOtherThreadsKeepChecking) {
  std::atomic<bool> stop{false};
  std::atomic<long> checks{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        (void)log::enabled(Level::Info, "STARTUP");
        checks.fetch_add(1);
      }
    });
  }
  while (checks.load() == 0) std::this_thread::yield();  // the readers are under way
  // The counter runs for the whole process, so only the difference matters. Each of the 300 swaps
  // retires one filter: the one in place at the start and the first 299 installed here. The last
  // has i = 299, which is odd and so warn.
  const auto freed_before = log::replaced_filters_freed();
  for (int i = 0; i < 300; ++i) log::replace_filter(build_log_filter(i % 2 ? "warn" : "debug"));
  stop = true;
  // The readers use stop and checks by reference, so they must end before these locals go away.
  for (auto& t : readers) t.join();
  EXPECT_EQ(log::replaced_filters_freed() - freed_before, 300u);
  EXPECT_GT(checks.load(), 0);
  EXPECT_FALSE(log::enabled(Level::Info, "STARTUP"));  // the last one installed holds at warn
}

// Threads that were never joined may log while exit() runs the destructors
// of statics; the logging state they reach must still be there.
TEST(FilterExitDeathTest, ThreadsMayLogWhileTheProcessExits) {
  if (testing::kThreadSanitizer) GTEST_SKIP() << testing::kNoThreadsAfterForkUnderTsan;
  // The block runs in a child process, so a crash during exit shows up as a wrong exit status and
  // does not end the test run.
  EXPECT_EXIT(
      {
        log::replace_filter(build_log_filter("debug"));
        for (int i = 0; i < 4; ++i) {
          std::thread([] {
            for (;;) log::trace("LOGS", "filtered out, but the filter is read");
          }).detach();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(FilterTest, InitialFilterComesFromTheEnvironmentTextOrInfo) {
  struct Case {
    std::optional<std::string> env;
    std::string text;
  };
  const Case cases[] = {
      {std::nullopt, log_filter_text("info")},
      {"debug,MPV=trace", "debug,MPV=trace"},  // taken alone, nothing added
      {"MPV=shout", log_filter_text("info")},   // a rejected directive
      {"debug,\xFF=info", log_filter_text("info")},  // not valid UTF-8
  };
  // A bad directive discards the whole environment text, including its valid debug part, and the
  // text for info is used.
  for (const auto& c : cases) EXPECT_EQ(initial_log_filter(c.env).text(), c.text);
}

}  // namespace
}  // namespace calyvane
