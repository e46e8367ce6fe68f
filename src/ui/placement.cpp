/*
 * Works out the settings window's size and position from monitor records, without changing shared
 * state. For the popup, the tray anchor first selects a monitor and then the corner of its work
 * area to sit in. Sizes are fitted in logical units, while positions are physical pixels computed
 * in 64 bits so that sums of edges and lengths do not overflow.
 */
#include "ui/placement.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "ui/settings_window_state.hpp"

namespace calyvane::ui {

namespace {

double usable_scale(double s) { return std::isfinite(s) && s > 0 ? s : 1.0; }

std::int32_t truncate_i32(double v) {
  if (std::isnan(v)) return 0;
  if (v <= std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  if (v >= std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(v);
}

// Right and bottom edges are exclusive, so a point on a shared border matches one monitor: with a
// screen spanning 0 to 1920, x = 1920 belongs to its neighbour.
bool contains(const shell::PhysicalRect& r, std::int64_t x, std::int64_t y) {
  return x >= r.x && x < r.x + static_cast<std::int64_t>(r.width) && y >= r.y &&
         y < r.y + static_cast<std::int64_t>(r.height);
}

}  // namespace

shell::LogicalSize fit_window_size(const std::optional<shell::Monitor>& primary, double width, double height) {
  if (!primary) return {std::max(width, kMinWindowWidth), std::max(height, kMinWindowHeight)};
  const double s = usable_scale(primary->scale_factor);
  const auto area = shell::work_area_of(*primary);
  const double W = area.width / s;
  const double H = area.height / s;
  // A size far beyond the work area is divided by the scale once, if that brings both sides within
  // the limit. With a 1920x1080 area at scale 1.5, W is 1280 and the width limit 1600, so 1650x900
  // becomes 1100x600 before the clamp.
  if (width > 1.25 * W || height > 1.25 * H) {
    const double w2 = width / s, h2 = height / s;
    if (w2 <= 1.25 * W && h2 <= 1.25 * H) {
      width = w2;
      height = h2;
    }
  }
  // The upper bound is raised to the minimum because clamp is undefined when its bounds cross; on
  // a tiny screen the minimum size wins.
  return {std::clamp(width, kMinWindowWidth, std::max(W, kMinWindowWidth)),
          std::clamp(height, kMinWindowHeight, std::max(H, kMinWindowHeight))};
}

std::optional<shell::Monitor> popup_monitor(const std::vector<shell::Monitor>& monitors,
                                            const std::optional<shell::Monitor>& primary,
                                            const std::optional<AnchorPoint>& anchor) {
  // The first monitor containing the point is taken. An anchor outside them all falls back to the
  // primary, which may itself be absent.
  if (anchor) {
    const auto x = truncate_i32(anchor->x), y = truncate_i32(anchor->y);
    for (const auto& m : monitors) {
      if (contains(shell::monitor_rect(m), x, y)) return m;
    }
  }
  return primary;
}

shell::PhysicalPosition popup_position(const shell::Monitor& monitor, shell::PhysicalSize outer,
                                       const std::optional<AnchorPoint>& anchor) {
  const auto area = shell::work_area_of(monitor);
  const std::int64_t X = area.x, Y = area.y, Wa = area.width, Ha = area.height;
  const std::int64_t ow = outer.width, oh = outer.height;
  const std::int64_t m = std::llround(12 * usable_scale(monitor.scale_factor));
  // A window larger than the work area gets the area's own start here, so its top left corner
  // stays visible.
  const std::int64_t right = std::max(X + Wa - ow, X);
  const std::int64_t bottom = std::max(Y + Ha - oh, Y);
  // Without an anchor this point lies at or beyond the area's far corner, which selects the bottom
  // right placement.
  std::int64_t px = right + ow, py = bottom + oh;
  if (anchor) {
    px = truncate_i32(anchor->x);
    py = truncate_i32(anchor->y);
  }
  // For an area from 0 to 1920, a 400 pixel window and a margin of 12, an anchor at 1800 gives
  // 1508 and one at 100 gives 12. The inner min and max stop the margin from pushing a tight fit
  // out of the area.
  const std::int64_t x = px < X + Wa / 2 ? std::min(X + m, right) : std::max(right - m, X);
  const std::int64_t y = py < Y + Ha / 2 ? std::min(Y + m, bottom) : std::max(bottom - m, Y);
  return {static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)};
}

shell::PhysicalPosition keep_on_screen(const shell::PhysicalRect& area, shell::PhysicalPosition position,
                                       shell::PhysicalSize outer) {
  // A window longer than the area is aligned to its start. With length 1920 and size 400, a
  // position of 1700 moves back to 1520 and -50 moves to 0.
  auto axis = [](std::int64_t start, std::int64_t length, std::int64_t pos, std::int64_t size) {
    const std::int64_t max = start + length - size;
    if (max < start || pos < start) return start;
    return std::min(pos, max);
  };
  return {static_cast<std::int32_t>(axis(area.x, area.width, position.x, outer.width)),
          static_cast<std::int32_t>(axis(area.y, area.height, position.y, outer.height))};
}

}  // namespace calyvane::ui
