#pragma once
// The monitors of the desktop, for reports about the machine: each monitor's
// rectangle in desktop pixels and the box around them all. The desktop
// adapter registers its source while the application runs; without one (the
// command line, the headless shell) there are no monitors to report.
#include <cstdint>
#include <functional>
#include <vector>

namespace calyvane::platform {

struct DisplayRect {
  std::int32_t x = 0, y = 0, w = 0, h = 0;
  bool operator==(const DisplayRect&) const = default;
};

// Answers the monitors as they are at the moment of the call; callable
// from any thread.
using DisplaySource = std::function<std::vector<DisplayRect>()>;

// Replaces the registered source; an empty function removes it.
void set_display_source(DisplaySource source);

// The registered source's monitors; none without a source.
std::vector<DisplayRect> display_monitors();

// The smallest rectangle holding every monitor; all zero for none.
DisplayRect display_bounds(const std::vector<DisplayRect>& monitors);

}  // namespace calyvane::platform
