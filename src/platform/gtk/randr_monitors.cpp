#include "platform/gtk/randr_monitors.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cstdlib>
#include <mutex>

#include "platform/gtk/gdk_displays.hpp"
#include "platform/gtk/x11_errors.hpp"

namespace calyvane::shell {

namespace {

std::mutex g_mu;
Display* g_display = nullptr;
bool g_tried = false;
bool g_has_monitors = false;
// The list as last read from the server; valid until an event says the
// screen changed.
std::optional<std::vector<platform::DisplayRect>> g_cached;
std::function<void()> g_listener;

// The connection, opened once (under g_mu). It asks for every event that
// comes with a change of the monitors: RandR's screen, CRTC and output
// changes (outputs plugged, modes and the primary changed) and the root
// window's configure notice, which is all a monitor set or deleted with
// `xrandr --setmonitor` / `--delmonitor` sends.
Display* connection() {
  if (g_tried) return g_display;
  g_tried = true;
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return nullptr;
  g_display = XOpenDisplay(name);
  if (!g_display) return nullptr;
  platform::route_x11_errors(g_display, nullptr);  // a failed read is an empty answer
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  g_has_monitors = XRRQueryExtension(g_display, &event_base, &error_base) &&
                   XRRQueryVersion(g_display, &major, &minor) && (major > 1 || (major == 1 && minor >= 5));
  if (g_has_monitors) {
    const Window root = DefaultRootWindow(g_display);
    XRRSelectInput(g_display, root, RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    XSelectInput(g_display, root, StructureNotifyMask);
  }
  return g_display;
}

// Takes every event that has arrived; true when there was any. Reads what
// the socket holds without a request to the server and without waiting.
bool drain_events(Display* display) {
  bool any = false;
  while (XEventsQueued(display, QueuedAfterReading) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    any = true;
  }
  return any;
}

// The server's monitors, read now into `out`; false when it gives none.
bool read_monitors(Display* display, std::vector<platform::DisplayRect>& out) {
  out.clear();
  int count = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
  if (!monitors) return false;
  // The primary monitor first, as the desktop lists it; where none is
  // primary, the monitors that show an output before those that do not (a
  // monitor without an output cannot hold the primary output, and the
  // toolkit counts only the others).
  const auto rank = [](const XRRMonitorInfo& m) { return m.primary ? 0 : m.noutput > 0 ? 1 : 2; };
  for (int pass = 0; pass < 3; ++pass) {
    for (int i = 0; i < count; ++i) {
      const auto& m = monitors[i];
      if (rank(m) != pass) continue;
      if (m.width <= 0 || m.height <= 0) continue;
      out.push_back({m.x, m.y, m.width, m.height});
    }
  }
  XRRFreeMonitors(monitors);
  return true;
}

}  // namespace

std::optional<std::vector<platform::DisplayRect>> randr_monitor_rects() {
  std::unique_lock lock(g_mu);
  Display* display = connection();
  if (!display || !g_has_monitors) return std::nullopt;
  // The events are taken before the list is read: a change after this read
  // leaves an event for the next call.
  if (!drain_events(display) && g_cached) return g_cached;
  std::vector<platform::DisplayRect> out;
  // Xlib takes the events that come with the reply into its own queue, where
  // the main loop's watch of the socket never sees them: a change notice
  // that came while the list was read makes the list read again, so the
  // list kept is never older than the last notice.
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (!read_monitors(display, out)) {
      g_cached.reset();
      return std::nullopt;
    }
    if (!drain_events(display)) break;
  }
  const bool changed = g_cached && *g_cached != out;
  g_cached = out;
  if (changed && g_listener) {
    auto listener = g_listener;
    lock.unlock();
    listener();
  }
  return out;
}

std::vector<platform::DisplayRect> desktop_monitor_rects() {
  if (auto monitors = randr_monitor_rects(); monitors && !monitors->empty()) return *monitors;
  return gdk_monitor_rects();
}

int randr_monitor_fd() {
  std::lock_guard lock(g_mu);
  Display* display = connection();
  return display && g_has_monitors ? ConnectionNumber(display) : -1;
}

void on_randr_monitors_changed(std::function<void()> listener) {
  std::lock_guard lock(g_mu);
  g_listener = std::move(listener);
}

}  // namespace calyvane::shell
