/*
 * Reads GDK's current monitors and scales them to desktop pixels, either as bare rectangles or as
 * full records built one monitor at a time. Nothing is kept between calls, and without a default
 * display the lists are empty.
 */
#include "platform/gtk/gdk_displays.hpp"

#include <gtk/gtk.h>

#include "platform/shell/font_dpi.hpp"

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
    // Position and size both use the monitor's own scale: 1280x720 at x = 1280 with scale 2
    // becomes 2560x1440 at x = 2560.
    out.push_back({g.x * scale, g.y * scale, g.width * scale, g.height * scale});
  }
  return out;
}

double gdk_font_dpi_factor() {
  GdkScreen* screen = gdk_screen_get_default();
  // GDK itself reports -1 when no resolution is set, so a missing screen is handled as the same
  // case.
  return font_dpi_factor(screen ? gdk_screen_get_resolution(screen) : -1.0);
}

Monitor gdk_monitor_record(GdkMonitor* monitor) {
  GdkRectangle g;
  gdk_monitor_get_geometry(monitor, &g);
  GdkRectangle a;
  gdk_monitor_get_workarea(monitor, &a);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  Monitor m;
  // GDK may know no model, and a std::string must not be built from null.
  m.name = model ? model : "";
  m.position = {g.x * scale, g.y * scale};
  m.size = {static_cast<std::uint32_t>(g.width * scale), static_cast<std::uint32_t>(g.height * scale)};
  // The font factor enters here alone: scale 2 with a factor of 1.25 reports 2.5, while positions
  // and sizes are multiplied by 2.
  m.scale_factor = scale * gdk_font_dpi_factor();
  m.work_area = {a.x * scale, a.y * scale, static_cast<std::uint32_t>(a.width * scale),
                 static_cast<std::uint32_t>(a.height * scale)};
  return m;
}

std::vector<Monitor> gdk_monitor_records() {
  std::vector<Monitor> out;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return out;
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    if (GdkMonitor* monitor = gdk_display_get_monitor(display, i)) out.push_back(gdk_monitor_record(monitor));
  }
  return out;
}

}  // namespace calyvane::shell
