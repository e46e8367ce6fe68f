#pragma once
// Raw pointer input seen on the desktop, turned into the window messages the
// attached web views receive.
#include <cstdint>
#include <optional>

#include "platform/clock.hpp"

namespace calyvane::wallpaper {

inline constexpr std::uint32_t kWmMouseMove = 0x0200;
inline constexpr std::uint32_t kWmLButtonDown = 0x0201;
inline constexpr std::uint32_t kWmLButtonUp = 0x0202;
inline constexpr std::uint32_t kWmRButtonDown = 0x0204;
inline constexpr std::uint32_t kWmRButtonUp = 0x0205;
inline constexpr std::uint32_t kWmMButtonDown = 0x0207;
inline constexpr std::uint32_t kWmMButtonUp = 0x0208;
inline constexpr std::uint32_t kWmXButtonDown = 0x020B;
inline constexpr std::uint32_t kWmXButtonUp = 0x020C;

struct MouseMessage {
  std::uint32_t msg = 0;
  std::uintptr_t wparam = 0;
  bool operator==(const MouseMessage&) const = default;
};

// The one message a raw mouse record's button flags give: the first button
// transition in fixed order, a move when there is none, nothing for a wheel.
std::optional<MouseMessage> mouse_message_for(std::uint16_t button_flags);

// Moves are forwarded at most once per interval; buttons are never held back.
class MoveThrottle {
 public:
  static constexpr Clock::Duration kInterval{4};
  bool allow(Clock::TimePoint now) {
    if (last_ && now - *last_ < kInterval) return false;
    last_ = now;
    return true;
  }

 private:
  std::optional<Clock::TimePoint> last_;
};

// MAKELPARAM of client coordinates: x in the low word, y (sign kept) above.
std::intptr_t make_point_lparam(std::int32_t x, std::int32_t y);

// The lParam of a keystroke message for a raw keyboard record: repeat count
// 1, the make code from bit 16, the extended-key bit for an E0 prefix, and
// for a release the previous-state and transition bits.
std::intptr_t make_key_lparam(std::uint16_t make_code, std::uint16_t key_flags);

}  // namespace calyvane::wallpaper
