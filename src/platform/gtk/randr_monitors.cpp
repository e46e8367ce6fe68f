#include "platform/gtk/randr_monitors.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cstdlib>
#include <mutex>

namespace calyvane::shell {

namespace {

std::mutex g_mu;
Display* g_display = nullptr;
bool g_tried = false;
bool g_has_monitors = false;

// The connection, opened once (under g_mu).
Display* connection() {
  if (g_tried) return g_display;
  g_tried = true;
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return nullptr;
  g_display = XOpenDisplay(name);
  if (!g_display) return nullptr;
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  g_has_monitors = XRRQueryExtension(g_display, &event_base, &error_base) &&
                   XRRQueryVersion(g_display, &major, &minor) && (major > 1 || (major == 1 && minor >= 5));
  return g_display;
}

}  // namespace

std::optional<std::vector<platform::DisplayRect>> randr_monitor_rects() {
  std::lock_guard lock(g_mu);
  Display* display = connection();
  if (!display || !g_has_monitors) return std::nullopt;
  int count = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
  if (!monitors) return std::nullopt;
  std::vector<platform::DisplayRect> out;
  // The primary monitor first, as the desktop lists it.
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < count; ++i) {
      const auto& m = monitors[i];
      if ((pass == 0) != (m.primary != 0)) continue;
      if (m.width <= 0 || m.height <= 0) continue;
      out.push_back({m.x, m.y, m.width, m.height});
    }
  }
  XRRFreeMonitors(monitors);
  return out;
}

}  // namespace calyvane::shell
