#include "platform/gtk/gdk_displays.hpp"

#include <gtk/gtk.h>

namespace calyvane::shell {

std::vector<platform::DisplayRect> gdk_monitor_rects() {
  std::vector<platform::DisplayRect> out;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return out;
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (!monitor) continue;
    GdkRectangle g;
    gdk_monitor_get_geometry(monitor, &g);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    out.push_back({g.x * scale, g.y * scale, g.width * scale, g.height * scale});
  }
  return out;
}

}  // namespace calyvane::shell
