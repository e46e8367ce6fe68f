#pragma once
// What the shell tells about the user's situation (SHQueryUserNotificationState).
#include <cstdint>
#include <expected>

namespace calyvane::win {

class ShellState {
 public:
  virtual ~ShellState() = default;
  // One of the kQuns* values, or the failing HRESULT.
  virtual std::expected<std::uint32_t, std::int32_t> query_user_notification_state() = 0;
};

}  // namespace calyvane::win
