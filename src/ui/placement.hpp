#pragma once
// Where the settings window goes and how large it may be: pure functions of
// the monitors in physical pixels, so the numbers can be checked by tables.
#include <optional>
#include <vector>

#include "platform/shell/geometry.hpp"

namespace calyvane::ui {

// A point on the desktop in physical pixels (the tray click's cursor).
struct AnchorPoint {
  double x = 0;
  double y = 0;
};

// A wanted size fitted to the primary work area, in logical units: a size
// beyond 1.25 times the work area is taken for physical pixels when that
// reading fits; the result lies within [680 x 540, work area].
shell::LogicalSize fit_window_size(const std::optional<shell::Monitor>& primary, double width, double height);

// The monitor that holds the anchor, else the primary one.
std::optional<shell::Monitor> popup_monitor(const std::vector<shell::Monitor>& monitors,
                                            const std::optional<shell::Monitor>& primary,
                                            const std::optional<AnchorPoint>& anchor);

// The popup's position: the work-area corner nearest the anchor (the
// bottom-right one without anchor), 12 logical units from its edges; a popup
// larger than the work area is pinned to its top-left.
shell::PhysicalPosition popup_position(const shell::Monitor& monitor, shell::PhysicalSize outer,
                                       const std::optional<AnchorPoint>& anchor);

// Moves a window back inside `area` (to its top-left where it cannot fit).
shell::PhysicalPosition keep_on_screen(const shell::PhysicalRect& area, shell::PhysicalPosition position,
                                       shell::PhysicalSize outer);

}  // namespace calyvane::ui
