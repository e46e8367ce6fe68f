#pragma once
// A monitor or virtual-screen rectangle in screen coordinates (physical pixels).
#include <cstdint>

namespace calyvane::wallpaper {

struct MonitorRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  friend bool operator==(const MonitorRect&, const MonitorRect&) = default;
};

}  // namespace calyvane::wallpaper
