/*
 * Gathers a window's DPI state and formats it as a log line, and picks and reports the web view's
 * scale. read_window_dpi fills the struct that dpi_line prints; failed calls leave neutral values,
 * so a line can be written even for a window that is gone.
 */
#include "desktop/dpi_diag.hpp"

#include <cmath>

#include <fmt/format.h>

namespace calyvane::wallpaper {

std::string_view awareness_name(int awareness) {
  switch (awareness) {
    case -1: return "INVALID";
    case 0: return "UNAWARE";
    case 1: return "SYSTEM_AWARE";
    case 2: return "PER_MONITOR_AWARE";
    default: return "UNKNOWN";
  }
}

// The class name is cut to 256 bytes to bound the line's length.
std::string dpi_line(std::string_view tag, const WindowDpiState& s) {
  return fmt::format("[{}] hwnd={:#x} class='{}' visible={} thread_awareness={} window_awareness={} dpiForWindow={} "
                     "windowRect=({},{},{},{}) [{}x{}] clientRect=[{}x{}]",
                     tag, s.window, s.class_name.substr(0, 256), s.visible, awareness_name(s.thread_awareness),
                     awareness_name(s.window_awareness), s.dpi, s.window_rect.left, s.window_rect.top,
                     s.window_rect.right, s.window_rect.bottom, s.window_rect.width(), s.window_rect.height(),
                     s.client_rect.width(), s.client_rect.height());
}

WindowDpiState read_window_dpi(win::WinDesktop& desktop, win::Hwnd window, int thread_awareness,
                               int window_awareness) {
  WindowDpiState s;
  s.window = window;
  s.class_name = desktop.class_name(window).value_or("");
  s.visible = desktop.is_window_visible(window);
  s.thread_awareness = thread_awareness;
  // A handle that is no longer a window gets -1, printed as INVALID, whatever the caller passed.
  s.window_awareness = desktop.is_window(window) ? window_awareness : -1;
  s.dpi = desktop.window_dpi(window);
  s.window_rect = desktop.window_rect(window).value_or(win::Rect{});
  s.client_rect = desktop.client_rect(window).value_or(win::Rect{});
  return s;
}

// With a start-up scale of 1.25, a window scale of 1.5 gives 1.5, while 0, NaN or none gives 1.25.
// The result is always finite and above zero.
double rasterization_scale_for(std::optional<double> window_scale, double startup_scale) {
  if (window_scale && std::isfinite(*window_scale) && *window_scale > 0) return *window_scale;
  if (std::isfinite(startup_scale) && startup_scale > 0) return startup_scale;
  return 1.0;
}

std::string rasterization_line(std::string_view tag, double before, double set, double after) {
  return fmt::format("🎚️  [{}] RasterizationScale: before={} → set={} → after={}", tag, before, set, after);
}

}  // namespace calyvane::wallpaper
