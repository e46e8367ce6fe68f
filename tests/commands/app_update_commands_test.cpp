/*
 * Checks the update commands by calling them by name through a CommandHarness, and checks
 * separately the helper that starts a new program once an old process has ended. The endpoint and
 * the first-check delay come from environment variables that ScopedEnv sets for one scope, and
 * some checks are built only with CALYVANE_TEST_HOOKS. The restart test uses real processes and a
 * marker file, so it depends on elapsed time.
 */
#include <gtest/gtest.h>

#include <thread>

#include <fmt/format.h>

#include "commands/app_update.hpp"
#include "support/command_harness.hpp"
#include "support/scoped_env.hpp"

namespace calyvane::testing {
namespace {

TEST(AppUpdateCommandsTest, NothingPendingAndAPackageManagerCopyFindsNoUpdate) {
  CommandHarness h;
  EXPECT_EQ(h.call("get_pending_update"), ok(nullptr));
  EXPECT_EQ(h.call("install_app_update"), err("no update pending"));
  {
    // The test binary is not in a versioned install folder: no update, and
    // no request leaves the process.
    ScopedEnv endpoint("CALYVANE_UPDATE_ENDPOINT", "http://127.0.0.1:9/download/latest.json");
    EXPECT_EQ(h.call("check_app_update"), ok(nullptr));
  }
#if defined(CALYVANE_TEST_HOOKS)
  // Only test builds read the endpoint from the environment.
  ScopedEnv endpoint("CALYVANE_UPDATE_ENDPOINT", "not a url");
  auto answer = h.call("check_app_update");
  ASSERT_FALSE(answer.ok);
  EXPECT_TRUE(answer.value.get<std::string>().starts_with("CALYVANE_UPDATE_ENDPOINT: ")) << answer.value;
#endif
  // Neither the check that found nothing nor the one that failed may leave an update behind to
  // install.
  EXPECT_EQ(h.call("get_pending_update"), ok(nullptr));
}

#if defined(CALYVANE_TEST_HOOKS)
TEST(AppUpdateCommandsTest, TestRunsMayAskForAnEarlyFirstCheck) {
  // Only whole numbers count: "0" is a real delay of zero, while "1.5" and "soon" give no delay,
  // just like an unset variable.
  const std::pair<std::optional<std::string>, std::optional<int>> cases[] = {
      {std::nullopt, std::nullopt}, {"", std::nullopt},  {"2", 2},
      {"0", 0},                     {"1.5", std::nullopt}, {"soon", std::nullopt},
  };
  for (const auto& [text, seconds] : cases) {
    ScopedEnv env(std::string(commands::kCheckAfterEnv), text);
    auto delay = commands::update_check_test_delay();
    EXPECT_EQ(delay.has_value(), seconds.has_value()) << text.value_or("(unset)");
    if (delay && seconds) {
      EXPECT_EQ(delay->count(), *seconds);
    }
  }
}
#endif

}  // namespace
}  // namespace calyvane::testing

namespace calyvane::commands {
namespace {

TEST(AppUpdateRestartTest, NewVersionStartsOnlyAfterTheOldProcessEnded) {
  testing::TempDir dir;
  auto program = dir / "calyvane";
  testing::write_text(program, fmt::format("#!/bin/sh\ntouch '{}'\n", (dir / "started").string()));
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  platform::ProcessSpec old_spec;
  old_spec.program = "sleep";
  old_spec.args = {"30"};
  auto old = platform::start_process(old_spec);
  ASSERT_TRUE(old);
  ASSERT_TRUE(platform::start_detached_process(start_after_exit_spec(old->pid(), program)));
  // Half a second gives a helper that does not wait the time to create the marker, so its absence
  // below means something.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(std::filesystem::exists(dir / "started"));
  old->kill_group();
  // A killed child keeps its process id until its parent collects it, so a helper watching that id
  // may see it gone only after this wait().
  old->wait();
  for (int i = 0; i < 100 && !std::filesystem::exists(dir / "started"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(std::filesystem::exists(dir / "started"));
}

}  // namespace
}  // namespace calyvane::commands
