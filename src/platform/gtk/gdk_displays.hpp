#pragma once
// The monitors GDK knows, in desktop pixels (each monitor's geometry times
// its scale factor). Main thread only.
#include <vector>

#include "platform/display_info.hpp"
#include "platform/shell/geometry.hpp"

typedef struct _GdkMonitor GdkMonitor;

namespace calyvane::shell {

std::vector<platform::DisplayRect> gdk_monitor_rects();

// One monitor as the shell reports it: geometry and work area in physical
// pixels (GDK's units times the monitor's scale).
Monitor gdk_monitor_record(GdkMonitor* monitor);

// Every monitor of the default display.
std::vector<Monitor> gdk_monitor_records();

}  // namespace calyvane::shell
