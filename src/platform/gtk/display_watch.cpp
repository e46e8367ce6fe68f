/*
 * Follows monitor changes from GDK and RandR and sleep and lock signals from logind. The monitor
 * sources all end in on_monitors_changed, which refreshes the mutex-guarded cache and then tells
 * the installed events. The logind side is a chain of asynchronous calls: the system bus, whether
 * logind is there, then this process's session, with subscriptions made along the way. The two
 * start functions are independent: a monitor change before start_display_watch updates the cache
 * but is reported to nobody.
 */
#include "platform/gtk/display_watch.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <memory>
#include <mutex>

#include "logging/log.hpp"
#include <glib-unix.h>

#include "platform/gtk/randr_monitors.hpp"

namespace calyvane::shell {

namespace {

constexpr std::string_view kDisplayWatchLog = "DISPLAY";
constexpr const char* kLogindName = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kManagerInterface = "org.freedesktop.login1.Manager";
constexpr const char* kSessionInterface = "org.freedesktop.login1.Session";

// Guards g_cache, which the main thread replaces and other threads copy.
std::mutex g_cache_mu;
std::vector<platform::DisplayRect> g_cache;
DisplayWatchEvents* g_events = nullptr;  // main thread only; lives for the process

void refresh_cache() {
  // The monitors are queried before the lock is taken, so readers wait only for the move and not
  // for the query.
  auto rects = desktop_monitor_rects();
  std::lock_guard lock(g_cache_mu);
  g_cache = std::move(rects);
}

// Refreshes first, so a callback that reads cached_monitor_rects gets the new list. One change can
// arrive through several signals, so displays_changed must cope with being called more than once
// for it. The parameters are unused, which lets other callers pass null.
void on_monitors_changed(GdkScreen*, gpointer) {
  refresh_cache();
  if (g_events && g_events->displays_changed) g_events->displays_changed();
}

void on_monitor_added_or_removed(GdkDisplay*, GdkMonitor*, gpointer) { on_monitors_changed(nullptr, nullptr); }

void on_sleep_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                     gpointer) {
  gboolean suspending = FALSE;
  // Checked first because g_variant_get requires the format to match the value's type.
  if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(b)"))) return;
  g_variant_get(params, "(b)", &suspending);
  // logind sends true just before the system sleeps and false after it wakes.
  if (g_events && g_events->sleep) g_events->sleep(suspending != FALSE);
}

void on_session_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant*,
                       gpointer) {
  if (!g_events || !g_events->session) return;
  // The subscription names no member, so other signals of the session interface arrive here too
  // and fall through both tests.
  const std::string_view name(signal ? signal : "");
  if (name == "Lock") g_events->session(true);
  if (name == "Unlock") g_events->session(false);
}

// logind is reached asynchronously, one answer after the other on the main
// loop: a system bus that does not answer never holds up the start (it
// only means sleep and the lock are not watched). The connection stays for
// the life of the process: the subscriptions hold it.
void on_session_path(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (!reply) {
    log::infof(kDisplayWatchLog, "logind has no session for this process ({}): lock and unlock are not watched",
               error ? error->message : "unknown error");
    g_clear_error(&error);
    log::info(kDisplayWatchLog, "watching logind: sleep");
    return;
  }
  const gchar* path = nullptr;
  // The & makes path point into the reply instead of copying, so the session string must be built
  // before the reply is released.
  g_variant_get(reply, "(&o)", &path);
  const std::string session(path ? path : "");
  g_variant_unref(reply);
  g_dbus_connection_signal_subscribe(G_DBUS_CONNECTION(source), kLogindName, kSessionInterface, nullptr,
                                     session.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_session_signal, nullptr,
                                     nullptr);
  log::infof(kDisplayWatchLog, "watching logind: sleep and the lock of session {}", session);
}

void on_logind_owner(GObject* source, GAsyncResult* result, gpointer) {
  auto* bus = G_DBUS_CONNECTION(source);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(bus, result, &error);
  // Stays FALSE when the call fails or times out, so a bus that gives no answer is treated like
  // one without logind.
  gboolean owned = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  g_clear_error(&error);
  if (!owned) {
    log::info(kDisplayWatchLog, "logind not present on the system bus: sleep and session changes are not watched; watching "
                       "displays only");
    // Drops the reference that g_bus_get_finish gave, since no subscription is made on this path.
    // Past this branch it is kept.
    g_object_unref(bus);
    return;
  }
  // Subscribed before the session is looked up, so sleep is still watched when that lookup fails.
  g_dbus_connection_signal_subscribe(bus, kLogindName, kManagerInterface, "PrepareForSleep", kLogindPath, nullptr,
                                     G_DBUS_SIGNAL_FLAGS_NONE, on_sleep_signal, nullptr, nullptr);
  // Stating the reply type (o) turns any other reply into an error, so on_session_path can unpack
  // what it gets without a check. The call gives up after 2000 milliseconds.
  g_dbus_connection_call(bus, kLogindName, kLogindPath, kManagerInterface, "GetSessionByPID",
                         g_variant_new("(u)", static_cast<guint32>(::getpid())), G_VARIANT_TYPE("(o)"),
                         G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, on_session_path, nullptr);
}

void on_system_bus(GObject*, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (!bus) {
    log::infof(kDisplayWatchLog, "logind not reachable ({}): sleep and session changes are not watched; watching displays only",
               error ? error->message : "no system bus");
    g_clear_error(&error);
    return;
  }
  // The question goes to the bus itself: asking whether the name has an owner does not start the
  // service, as a call to logind could.
  g_dbus_connection_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                         g_variant_new("(s)", kLogindName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000,
                         nullptr, on_logind_owner, nullptr);
}

void watch_logind() { g_bus_get(G_BUS_TYPE_SYSTEM, nullptr, on_system_bus, nullptr); }

}  // namespace

// The server's RandR events (a monitor set or deleted with `xrandr
// --setmonitor` / `--delmonitor` brings no GDK signal) read on the main loop:
// the read reports a changed list through the listener below, whichever
// thread made it.
gboolean on_randr_readable(gint, GIOCondition, gpointer) {
  (void)randr_monitor_rects();
  return G_SOURCE_CONTINUE;
}

// Fills the cache before connecting anything, so readers have a list even if no change ever comes.
void start_monitor_cache() {
  refresh_cache();
  on_randr_monitors_changed([] {
    // The listener may run on whichever thread read the list. g_idle_add may be called from any
    // thread and moves the work to the main loop, where g_events may be touched.
    g_idle_add(
        [](gpointer) -> gboolean {
          on_monitors_changed(nullptr, nullptr);
          return G_SOURCE_REMOVE;
        },
        nullptr);
  });
  // A negative descriptor means there is none to poll; the GDK signals below are connected either
  // way.
  if (const int fd = randr_monitor_fd(); fd >= 0) g_unix_fd_add(fd, G_IO_IN, on_randr_readable, nullptr);
  if (GdkScreen* screen = gdk_screen_get_default()) {
    g_signal_connect(screen, "monitors-changed", G_CALLBACK(on_monitors_changed), nullptr);
    g_signal_connect(screen, "size-changed", G_CALLBACK(on_monitors_changed), nullptr);
  }
  if (GdkDisplay* display = gdk_display_get_default()) {
    g_signal_connect(display, "monitor-added", G_CALLBACK(on_monitor_added_or_removed), nullptr);
    g_signal_connect(display, "monitor-removed", G_CALLBACK(on_monitor_added_or_removed), nullptr);
  }
}

// Returns a copy made under the lock, so the caller can keep it while the cache changes. It is
// empty until start_monitor_cache has run.
std::vector<platform::DisplayRect> cached_monitor_rects() {
  std::lock_guard lock(g_cache_mu);
  return g_cache;
}

void start_display_watch(DisplayWatchEvents events) {
  // The first set of events stays for good: a later call is ignored, which also prevents a second
  // round of logind subscriptions.
  if (g_events) return;
  g_events = new DisplayWatchEvents(std::move(events));  // lives for the process, like the signal handlers
  watch_logind();
}

}  // namespace calyvane::shell
