/*
 * Keeps one process-wide function that lists the monitors, and works out the box around a list of
 * rectangles. Readers copy the shared pointer under the mutex and call the function after letting
 * the lock go, so a source replaced meanwhile stays alive until its last caller is done.
 */
#include "platform/display_info.hpp"

#include <algorithm>
#include <memory>
#include <mutex>

namespace calyvane::platform {

namespace {

std::mutex& source_mutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<const DisplaySource>& source_slot() {
  static std::shared_ptr<const DisplaySource> slot;
  return slot;
}

}  // namespace

void set_display_source(DisplaySource source) {
  auto next = source ? std::make_shared<const DisplaySource>(std::move(source)) : nullptr;
  std::lock_guard lock(source_mutex());
  source_slot() = std::move(next);
}

std::vector<DisplayRect> display_monitors() {
  std::shared_ptr<const DisplaySource> source;
  {
    std::lock_guard lock(source_mutex());
    source = source_slot();
  }
  // Called outside the lock: a source may wait on the main thread, which may
  // itself be replacing the source.
  if (!source) return {};
  return (*source)();
}

DisplayRect display_bounds(const std::vector<DisplayRect>& monitors) {
  if (monitors.empty()) return {};
  std::int64_t left = monitors.front().x, top = monitors.front().y;
  // Edges are summed in 64 bits, where x + w cannot overflow. {0, 0, 1920, 1080} and {-1280, 0,
  // 1280, 1024} give left -1280 and right 1920, hence {-1280, 0, 3200, 1080}.
  std::int64_t right = left + monitors.front().w, bottom = top + monitors.front().h;
  for (const auto& m : monitors) {
    left = std::min<std::int64_t>(left, m.x);
    top = std::min<std::int64_t>(top, m.y);
    right = std::max<std::int64_t>(right, std::int64_t{m.x} + m.w);
    bottom = std::max<std::int64_t>(bottom, std::int64_t{m.y} + m.h);
  }
  return {static_cast<std::int32_t>(left), static_cast<std::int32_t>(top), static_cast<std::int32_t>(right - left),
          static_cast<std::int32_t>(bottom - top)};
}

}  // namespace calyvane::platform
