#pragma once
// The monitors GDK knows, in desktop pixels (each monitor's geometry times
// its scale factor). Main thread only.
#include <vector>

#include "platform/display_info.hpp"
#include "platform/shell/geometry.hpp"

typedef struct _GdkMonitor GdkMonitor;

namespace calyvane::shell {

std::vector<platform::DisplayRect> gdk_monitor_rects();

// The desktop's font DPI as a factor of 96 (Xft.dpi, times GDK_DPI_SCALE
// where set; 1 where none is set): the web engine zooms pages by it.
double gdk_font_dpi_factor();

// One monitor as the shell reports it: geometry and work area in physical
// pixels (GDK's units times the monitor's scale); its scale factor is the
// desktop's whole scale, GDK's integer scale times the font DPI factor.
Monitor gdk_monitor_record(GdkMonitor* monitor);

// Every monitor of the default display.
std::vector<Monitor> gdk_monitor_records();

}  // namespace calyvane::shell
