#pragma once
// Turns the raw answers of successive fullscreen polls into a steady state:
// a covering state is held until `miss_limit` polls in a row find nothing.
#include <cstdint>

namespace calyvane::wallpaper {

struct FullscreenHold {
  bool held = false;
  std::uint8_t misses = 0;  // saturates at 255
  std::uint8_t miss_limit = 0;

  explicit FullscreenHold(std::uint8_t limit) : miss_limit(limit) {}

  // The held state after this poll.
  bool update(bool raw) {
    if (raw) {
      held = true;
      misses = 0;
      return true;
    }
    if (!held) return false;
    if (misses < 255) ++misses;
    if (misses >= miss_limit) {
      held = false;
      misses = 0;
      return false;
    }
    return true;
  }
};

}  // namespace calyvane::wallpaper
