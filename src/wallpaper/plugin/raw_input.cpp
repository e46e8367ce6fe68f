/*
 * Turns the button flags of a raw mouse record into at most one window message, and packs
 * coordinates and key data into lParam values, keeping no state between calls.
 */
#include "wallpaper/plugin/raw_input.hpp"

#include <array>

namespace calyvane::wallpaper {

namespace {
struct FlagMessage {
  std::uint16_t flag;
  MouseMessage message;
};
// Scanned from the top, so row order decides: flags 0x0003 give the left press, not the release.
constexpr std::array<FlagMessage, 10> kButtonTable = {{
    {0x0001, {kWmLButtonDown, 0}},
    {0x0002, {kWmLButtonUp, 0}},
    {0x0004, {kWmRButtonDown, 0}},
    {0x0008, {kWmRButtonUp, 0}},
    {0x0010, {kWmMButtonDown, 0}},
    {0x0020, {kWmMButtonUp, 0}},
    {0x0040, {kWmXButtonDown, 0x10000}},
    {0x0080, {kWmXButtonUp, 0x10000}},
    {0x0100, {kWmXButtonDown, 0x20000}},
    {0x0200, {kWmXButtonUp, 0x20000}},
}};
constexpr std::uint16_t kWheelFlags = 0x0400 | 0x0800;
}  // namespace

std::optional<MouseMessage> mouse_message_for(std::uint16_t button_flags) {
  for (const auto& row : kButtonTable)
    if (button_flags & row.flag) return row.message;
  // Tested after the buttons, so a button change in a record that also carries a wheel flag still
  // gets through.
  if (button_flags & kWheelFlags) return std::nullopt;
  return MouseMessage{kWmMouseMove, 0};
}

std::intptr_t make_point_lparam(std::int32_t x, std::int32_t y) {
  // Narrowing x first keeps its sign bits out of y: (-1, 2) gives 0x2FFFF.
  return static_cast<std::intptr_t>(static_cast<std::uint16_t>(x)) | (static_cast<std::intptr_t>(y) << 16);
}

std::intptr_t make_key_lparam(std::uint16_t make_code, std::uint16_t key_flags) {
  constexpr std::uint16_t kBreak = 0x1;
  constexpr std::uint16_t kE0 = 0x2;
  // Releasing E0-prefixed make code 0x1D gives 0xC11D0001.
  std::uint64_t l = 1 | (static_cast<std::uint64_t>(make_code & 0xFF) << 16);
  if (key_flags & kE0) l |= 1ull << 24;
  if (key_flags & kBreak) l |= (1ull << 30) | (1ull << 31);
  return static_cast<std::intptr_t>(l);
}

}  // namespace calyvane::wallpaper
