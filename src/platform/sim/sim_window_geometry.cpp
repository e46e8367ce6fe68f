// Where a simulated window is: positions relative to the parent's client
// area, the caption frame that follows the style only after
// SWP_FRAMECHANGED and grows with the window's DPI, and the DPI itself,
// which depends on the awareness the window was created with.
#include "platform/sim/sim_desktop_internal.hpp"

#include <algorithm>

namespace calyvane::sim {

using namespace win;

// The frame is drawn from the style it was last computed from: a style
// change shows only after SetWindowPos with SWP_FRAMECHANGED. It grows with
// the window's DPI.
Rect SimDesktop::frame(const Win& w) {
  if ((w.frame_style & kWsCaption) != kWsCaption) return Rect{};
  const auto dpi = static_cast<std::int32_t>(dpi_of(w));
  auto scaled = [dpi](std::int32_t v) { return v * dpi / 96; };
  return Rect{scaled(8), scaled(31), scaled(8), scaled(8)};
}

SimDesktop::Monitor* SimDesktop::monitor_of(const Win& w) {
  return monitor(monitor_from_window(w.handle, kMonitorDefaultToNearest));
}

std::uint32_t SimDesktop::dpi_of(const Win& w) {
  switch (dpi_awareness_of(w.dpi_context)) {
    case kDpiAwarenessSystemAware: return system_dpi_;
    case kDpiAwarenessPerMonitorAware: {
      // A child has the DPI of its top-level window's monitor.
      const Win* top = &w;
      while (top->parent != 0) top = &wins_.at(top->parent);
      if (top->parent == 0 && top != &w) return dpi_of(*top);
      const Rect r{w.pos.left, w.pos.top, w.pos.right, w.pos.bottom};
      Hmonitor best = 0;
      std::int64_t best_area = 0;
      for (auto& m : monitors_) {
        const std::int64_t width = std::min(r.right, m.rect.right) - std::max(r.left, m.rect.left);
        const std::int64_t height = std::min(r.bottom, m.rect.bottom) - std::max(r.top, m.rect.top);
        if (width > 0 && height > 0 && width * height > best_area) best_area = width * height, best = m.handle;
      }
      if (best == 0) best = monitor_from_point(Point{r.left + r.width() / 2, r.top + r.height() / 2}, kMonitorDefaultToNearest);
      const Monitor* m = monitor(best);
      return m ? m->dpi : 96;
    }
    default: return 96;
  }
}

Point SimDesktop::client_origin(const Win& w) {
  Point p = screen_origin(w);
  Rect f = frame(w);
  return Point{p.x + f.left, p.y + f.top};
}

Point SimDesktop::screen_origin(const Win& w) {
  if (w.parent == 0) return Point{w.pos.left, w.pos.top};
  Point base = client_origin(wins_.at(w.parent));
  return Point{base.x + w.pos.left, base.y + w.pos.top};
}

Rect SimDesktop::screen_rect(const Win& w) {
  Point o = screen_origin(w);
  return Rect{o.x, o.y, o.x + w.pos.width(), o.y + w.pos.height()};
}

std::optional<Rect> SimDesktop::window_rect(Hwnd window) {
  SIM_LOCK;
  if (failing("window_rect")) return std::nullopt;
  if (window == desktop_ && desktop_ != 0) return virtual_screen();
  Win* w;
  if (invalid(window, w)) return std::nullopt;
  return screen_rect(*w);
}

std::optional<Rect> SimDesktop::client_rect(Hwnd window) {
  SIM_LOCK;
  Win* w;
  if (invalid(window, w)) return std::nullopt;
  Rect f = frame(*w);
  return Rect{0, 0, std::max(0, w->pos.width() - f.left - f.right), std::max(0, w->pos.height() - f.top - f.bottom)};
}

std::optional<Point> SimDesktop::client_to_screen(Hwnd window, Point p) {
  SIM_LOCK;
  Win* w;
  if (invalid(window, w)) return std::nullopt;
  Point o = client_origin(*w);
  return Point{o.x + p.x, o.y + p.y};
}

}  // namespace calyvane::sim
