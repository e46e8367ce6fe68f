#include <gtest/gtest.h>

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
  ScopedEnv endpoint("CALYVANE_UPDATE_ENDPOINT", "not a url");
  auto answer = h.call("check_app_update");
  ASSERT_FALSE(answer.ok);
  EXPECT_TRUE(answer.value.get<std::string>().starts_with("CALYVANE_UPDATE_ENDPOINT: ")) << answer.value;
  EXPECT_EQ(h.call("get_pending_update"), ok(nullptr));
}

}  // namespace
}  // namespace calyvane::testing
