#pragma once
// Positions, sizes and monitors as the desktop shell reports them. Physical
// values are device pixels; logical values are device-independent units that
// a window's scale factor converts.
#include <cstdint>
#include <string>

namespace calyvane::shell {

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

struct LogicalSize {
  double width = 0;
  double height = 0;
  bool operator==(const LogicalSize&) const = default;
};

struct PhysicalRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalRect&) const = default;
};

struct Monitor {
  std::string name;
  PhysicalPosition position;
  PhysicalSize size;
  double scale_factor = 1.0;
  // The monitor less the panels and docks; empty when the desktop reports
  // none (then the whole monitor counts).
  PhysicalRect work_area{};
  bool operator==(const Monitor&) const = default;
};

inline PhysicalRect monitor_rect(const Monitor& m) { return {m.position.x, m.position.y, m.size.width, m.size.height}; }

inline PhysicalRect work_area_of(const Monitor& m) {
  return (m.work_area.width == 0 || m.work_area.height == 0) ? monitor_rect(m) : m.work_area;
}

}  // namespace calyvane::shell
