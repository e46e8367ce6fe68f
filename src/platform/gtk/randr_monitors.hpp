#pragma once
// The X server's RandR monitors, read on a connection of our own so that any
// thread may ask without waiting on the main thread. Unlike GDK's list this
// includes monitors that have no output of their own (virtual monitors set
// with `xrandr --setmonitor`, how one screen is split into several).
//
// The list is read from the server once and again only after the server
// sent one of the events a change of the monitors brings: an unchanged
// screen costs a caller (the host watchdog asks every few seconds) one
// non-blocking read of the connection instead of a round trip.
#include <functional>
#include <optional>
#include <vector>

#include "platform/display_info.hpp"

namespace calyvane::shell {

// The active monitors in device pixels, the primary one first (or, where
// none is primary, the first that shows an output); none when there is no X
// display or the server has no RandR 1.5 (the caller then uses GDK's list).
std::optional<std::vector<platform::DisplayRect>> randr_monitor_rects();

// The one monitor list of the desktop side: RandR's, or GDK's where the
// server has no RandR 1.5. The supervisor's rectangles, the hosts' origin and
// the frames' names all come from it.
std::vector<platform::DisplayRect> desktop_monitor_rects();

// The connection's descriptor (-1 without RandR monitors): readable when the
// server sent something, which the next randr_monitor_rects() takes.
int randr_monitor_fd();

// Called (on the thread that read it) whenever a read finds the monitor
// list changed from the previous one.
void on_randr_monitors_changed(std::function<void()> listener);

}  // namespace calyvane::shell
