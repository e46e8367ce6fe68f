// A desktop notification server for tests: owns org.freedesktop.Notifications
// on the session bus and prints one line per notification it is given,
//
//   NOTIFY <id>\t<summary>\t<body>\t<action ids, comma-separated>
//
// A test clicks one of them through the server's own test interface, as a
// user would on a real server: com.calyvane.test.Notifications.Invoke(u id,
// s action) emits ActionInvoked from the name's owner (the only sender the
// client listens to), and Dismiss(u id) closes one as a user would.
// Notifications stay until closed, so a test may click the same one again. Prints "READY" once the name is owned.
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr const char* kIntrospection = R"XML(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
  <interface name="com.calyvane.test.Notifications">
    <method name="Invoke"><arg type="u" direction="in"/><arg type="s" direction="in"/></method>
    <method name="Dismiss"><arg type="u" direction="in"/></method>
  </interface>
</node>)XML";

constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
guint32 g_next_id = 1;

// Tabs and line ends inside a field would break the line format.
std::string flat(const char* text) {
  std::string out = text ? text : "";
  for (char& c : out)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return out;
}

void on_call(GDBusConnection* bus, const char*, const char*, const char*, const char* method, GVariant* params,
             GDBusMethodInvocation* invocation, gpointer) {
  const std::string m = method;
  if (m == "GetCapabilities") {
    const char* caps[] = {"actions", "body", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
  } else if (m == "GetServerInformation") {
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(ssss)", "calyvane-test", "calyvane", "1", "1.2"));
  } else if (m == "Notify") {
    const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    guint32 replaces = 0;
    GVariantIter* actions = nullptr;
    GVariant* hints = nullptr;
    gint32 timeout = 0;
    g_variant_get(params, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints,
                  &timeout);
    // The list alternates action ids and their labels.
    std::string ids;
    const char* item = nullptr;
    for (int i = 0; g_variant_iter_next(actions, "&s", &item); ++i)
      if (i % 2 == 0) ids += (ids.empty() ? "" : ",") + flat(item);
    g_variant_iter_free(actions);
    g_variant_unref(hints);
    guint32 id = replaces ? replaces : g_next_id++;
    std::printf("NOTIFY %u\t%s\t%s\t%s\n", id, flat(summary).c_str(), flat(body).c_str(), ids.c_str());
    std::fflush(stdout);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
  } else if (m == "CloseNotification" || m == "Dismiss") {
    // Closed by its client (reason 3) or by the user (reason 2).
    guint32 id = 0;
    g_variant_get(params, "(u)", &id);
    g_dbus_connection_emit_signal(bus, nullptr, kPath, kInterface, "NotificationClosed", g_variant_new("(uu)", id, m == "Dismiss" ? 2 : 3),
                                  nullptr);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (m == "Invoke") {
    guint32 id = 0;
    const char* action = nullptr;
    g_variant_get(params, "(u&s)", &id, &action);
    std::printf("INVOKED %u %s\n", id, action);
    std::fflush(stdout);
    g_dbus_connection_emit_signal(bus, nullptr, kPath, kInterface, "ActionInvoked", g_variant_new("(us)", id, action),
                                  nullptr);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
  }
}

void on_bus(GDBusConnection* bus, const char*, gpointer data) {
  static const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
  auto* info = static_cast<GDBusNodeInfo*>(data);
  for (int i = 0; info->interfaces[i]; ++i)
    g_dbus_connection_register_object(bus, kPath, info->interfaces[i], &vtable, nullptr, nullptr, nullptr);
}

void on_name(GDBusConnection*, const char*, gpointer) {
  std::printf("READY\n");
  std::fflush(stdout);
}

// Another server holds the name: nothing to test against.
void on_lost(GDBusConnection*, const char*, gpointer) { std::exit(1); }

}  // namespace

int main() {
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE, on_bus, on_name,
                 on_lost, info, nullptr);
  g_main_loop_run(loop);
  return 0;
}
