/*
 * Asks for a notification while the session bus address names a socket path in a new temporary
 * folder and DISPLAY has no value, and expects a false result.
 */
#include <gtest/gtest.h>

#include "platform/notifications.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace calyvane::platform {
namespace {

TEST(NotificationsLinuxTest, NoNotificationServerIsAnErrorNotAHang) {
  testing::TempDir dir;
  testing::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string());
  testing::ScopedEnv display("DISPLAY", std::nullopt);
  auto shown = show_notification("com.calyvane.app", "Update failed", "body");
  EXPECT_FALSE(shown);
}

}  // namespace
}  // namespace calyvane::platform
