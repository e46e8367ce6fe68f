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
#include <optional>
#include <vector>

#include "platform/display_info.hpp"

namespace calyvane::shell {

// The active monitors in device pixels; none when there is no X display or
// the server has no RandR 1.5 (the caller then uses GDK's list).
std::optional<std::vector<platform::DisplayRect>> randr_monitor_rects();

}  // namespace calyvane::shell
