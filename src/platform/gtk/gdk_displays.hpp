#pragma once
// The monitors GDK knows, in desktop pixels (each monitor's geometry times
// its scale factor). Main thread only.
#include <vector>

#include "platform/display_info.hpp"

namespace calyvane::shell {

std::vector<platform::DisplayRect> gdk_monitor_rects();

}  // namespace calyvane::shell
