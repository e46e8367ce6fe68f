// Stands in for logind on a private bus (the one DBUS_SYSTEM_BUS_ADDRESS
// names) in the end-to-end tests: owns org.freedesktop.login1, answers
// GetSessionByPID with one session, prints "ready" once the name is owned,
// and emits a signal for each line read from standard input: "sleep" and
// "wake" (PrepareForSleep true/false), "lock" and "unlock" (the session's
// Lock and Unlock). Ends when its input ends.
#include <gio/gio.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

namespace {

constexpr const char* kName = "org.freedesktop.login1";
constexpr const char* kPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
constexpr const char* kSessionPath = "/org/freedesktop/login1/session/c1";
constexpr const char* kSession = "org.freedesktop.login1.Session";

constexpr const char* kIntrospection =
    "<node><interface name='org.freedesktop.login1.Manager'>"
    "<method name='GetSessionByPID'><arg type='u' direction='in'/><arg type='o' direction='out'/></method>"
    "<signal name='PrepareForSleep'><arg type='b'/></signal>"
    "</interface></node>";

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
             GDBusMethodInvocation* invocation, gpointer) {
  if (std::string(method) == "GetSessionByPID") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", kSessionPath));
  } else {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", "unknown");
  }
}

const GDBusInterfaceVTable kVtable = {on_call, nullptr, nullptr, {}};

}  // namespace

int main() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  if (!bus) {
    std::fprintf(stderr, "fake logind: no bus: %s\n", error ? error->message : "?");
    return 1;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  g_dbus_connection_register_object(bus, kPath, node->interfaces[0], &kVtable, nullptr, nullptr, nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_bus_own_name_on_connection(
      bus, kName, G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer) {
        std::printf("ready\n");
        std::fflush(stdout);
      },
      [](GDBusConnection*, const gchar*, gpointer) {
        std::fprintf(stderr, "fake logind: the name was not granted\n");
        std::exit(1);
      },
      nullptr, nullptr);

  std::thread reader([bus, loop] {
    for (std::string line; std::getline(std::cin, line);) {
      if (line == "sleep" || line == "wake") {
        g_dbus_connection_emit_signal(bus, nullptr, kPath, kManager, "PrepareForSleep",
                                      g_variant_new("(b)", line == "sleep"), nullptr);
      } else if (line == "lock" || line == "unlock") {
        g_dbus_connection_emit_signal(bus, nullptr, kSessionPath, kSession, line == "lock" ? "Lock" : "Unlock",
                                      nullptr, nullptr);
      }
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    }
    g_main_loop_quit(loop);
  });
  g_main_loop_run(loop);
  reader.join();
  return 0;
}
