#pragma once
// Why the wallpaper is paused: a process-wide set of reasons, one bit each.
// Any set bit means the wallpaper video is to be paused.
#include <atomic>
#include <cstdint>

namespace calyvane::pause {

inline constexpr std::uint32_t kFullscreenReason = 1;
// The user's pause from the tray.
inline constexpr std::uint32_t kUserReason = 8;

std::atomic<std::uint32_t>& reasons();

inline bool any() { return reasons().load() != 0; }
inline bool user_paused() { return (reasons().load() & kUserReason) != 0; }
inline void set_user_pause(bool on) {
  if (on) {
    reasons().fetch_or(kUserReason);
  } else {
    reasons().fetch_and(~kUserReason);
  }
}
// Flips the user's reason in one step; answers whether it is now on.
inline bool toggle_user_pause() { return (reasons().fetch_xor(kUserReason) & kUserReason) == 0; }

}  // namespace calyvane::pause
