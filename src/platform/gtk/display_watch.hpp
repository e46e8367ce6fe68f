#pragma once
// Display, sleep and session changes on this desktop: GDK's monitor signals
// (RandR screen and monitor changes) and logind's PrepareForSleep and the
// session's Lock and Unlock over the system bus, where logind is there.
//
// The monitors are also kept in a cache refreshed on the main thread at
// start and at every change, so that any thread can read them without
// waiting on the main thread (which may itself be waiting on that thread).
#include <vector>

#include "platform/display_info.hpp"
#include "platform/shell/desktop_shell.hpp"

namespace calyvane::shell {

// Main thread, once the display is open: fills the cache and keeps it fresh.
void start_monitor_cache();
// Any thread: the monitors as last seen.
std::vector<platform::DisplayRect> cached_monitor_rects();
// Main thread: delivers changes to `events` from now on.
void start_display_watch(DisplayWatchEvents events);

}  // namespace calyvane::shell
