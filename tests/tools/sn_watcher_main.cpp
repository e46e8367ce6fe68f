// A StatusNotifier watcher for the tray's end-to-end test: owns the
// watcher's name on the session bus, accepts item registrations and prints
// "ITEM <bus name> <object path>" for each, so the test can read the item's
// exported menu and click its entries as a desktop's tray host would.
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Plays the bus side of tray registration on a GLib main loop. This XML is parsed in main and
// handed to on_bus, which exports its one interface before the name is acquired. on_name then
// prints READY, and on_call and on_get answer the clients from there. The two share g_items, which
// a registration writes and a property read gives back.
constexpr const char* kIntrospection = R"XML(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)XML";

// Bus name and path run together, as in :1.42/StatusNotifierItem. A new registration overwrites
// the last one, and empty means none has come yet.
std::string g_items;

void on_call(GDBusConnection* bus, const char* sender, const char*, const char*, const char* method,
             GVariant* params, GDBusMethodInvocation* invocation, gpointer) {
  if (std::string(method) == "RegisterStatusNotifierItem") {
    const char* service = nullptr;
    g_variant_get(params, "(&s)", &service);
    // The argument may be a path or a bus name: "/org/app/Item" keeps the caller's own name with
    // that path, "org.app.Item" takes that name with the default path, and an empty string leaves
    // both defaults.
    std::string name = sender, path = "/StatusNotifierItem";
    if (service && service[0] == '/') {
      path = service;
    } else if (service && *service) {
      name = service;
    }
    std::printf("ITEM %s %s\n", name.c_str(), path.c_str());
    // A piped stdout is block-buffered, so without the flush a waiting test would not see the
    // line.
    std::fflush(stdout);
    g_items = name + path;
    g_dbus_connection_emit_signal(bus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                  "StatusNotifierItemRegistered", g_variant_new("(s)", g_items.c_str()), nullptr);
  }
  // A host registration comes straight here: it gets the same empty reply and nothing is recorded.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_get(GDBusConnection*, const char*, const char*, const char*, const char* property, GError**, gpointer) {
  const std::string p = property;
  // True even when no host has registered.
  if (p == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
  if (p == "ProtocolVersion") return g_variant_new_int32(0);
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
  if (!g_items.empty()) g_variant_builder_add(&b, "s", g_items.c_str());
  return g_variant_builder_end(&b);
}

void on_bus(GDBusConnection* bus, const char*, gpointer data) {
  static const GDBusInterfaceVTable vtable{on_call, on_get, nullptr, {}};
  auto* info = static_cast<GDBusNodeInfo*>(data);
  g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", info->interfaces[0], &vtable, nullptr, nullptr,
                                    nullptr);
}

void on_name(GDBusConnection*, const char*, gpointer) {
  std::printf("READY\n");
  std::fflush(stdout);
}

// Another watcher holds the name: nothing to test against.
void on_lost(GDBusConnection*, const char*, gpointer) { std::exit(1); }

}  // namespace

int main() {
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE, on_bus, on_name,
                 on_lost, info, nullptr);
  // Nothing here quits the loop, so the process runs until it is killed or on_lost exits it.
  g_main_loop_run(loop);
  return 1;
}
