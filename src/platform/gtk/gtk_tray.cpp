/*
 * Puts a tray icon with its menu on the desktop, visible only while a StatusNotifier host is there
 * to draw it. Creation checks the pixels, builds the menu, writes the icon as a PNG into a
 * temporary folder and asks for the session bus. The answers then arrive on the main loop: bus,
 * watcher, host registered or not, and the last of these shows or hides the indicator. Tooltip,
 * menu and icon setters store the new value on the main thread first, so an indicator created
 * later still starts with it. Chosen menu items go back to the shell by tray and item id.
 */
#include "platform/gtk/gtk_tray.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cstdlib>
#include <filesystem>

#include "logging/log.hpp"
#include "platform/gtk/gtk_shell.hpp"

namespace calyvane::shell {

namespace {
constexpr std::string_view kGtkTrayLog = "TRAY";
constexpr const char* kIconName = "calyvane-tray";

// Carries its own copies of the ids, so a menu item can report its choice without the tray object
// or the option list it was built from. The shell is only pointed to and must outlive the menu.
struct ItemRef {
  GtkShell* shell;
  std::string tray_id;
  std::string item_id;
};

void on_item_activate(GtkMenuItem*, gpointer data) {
  auto* ref = static_cast<ItemRef*>(data);
  // Handlers run on the main thread, where GTK delivers this signal.
  ref->shell->on_tray_menu_item(ref->tray_id, ref->item_id);
}

// Appends in list order and calls itself for submenus, passing the same tray id down, so an item
// at any depth reports to the tray that owns the whole menu.
void append_items(GtkShell& shell, const std::string& tray_id, GtkWidget* menu, const std::vector<MenuItem>& items) {
  for (const auto& item : items) {
    GtkWidget* w = nullptr;
    switch (item.kind) {
      case MenuItem::Kind::Separator: w = gtk_separator_menu_item_new(); break;
      case MenuItem::Kind::Check:
        w = gtk_check_menu_item_new_with_label(item.text.c_str());
        // GTK emits "activate" when this call changes the state. The handler is connected further
        // down, so an item that starts out checked is not reported as a choice.
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), item.checked);
        break;
      case MenuItem::Kind::Submenu: {
        w = gtk_menu_item_new_with_label(item.text.c_str());
        GtkWidget* sub = gtk_menu_new();
        append_items(shell, tray_id, sub, item.children);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(w), sub);
        break;
      }
      case MenuItem::Kind::Normal: w = gtk_menu_item_new_with_label(item.text.c_str()); break;
    }
    gtk_widget_set_sensitive(w, item.enabled);
    if (item.kind == MenuItem::Kind::Normal || item.kind == MenuItem::Kind::Check) {
      // The connection owns the ItemRef: GLib runs the deleter when the handler goes, at the
      // latest with the menu item. Separators and submenu parents get no handler, as choosing them
      // means nothing to the shell.
      g_signal_connect_data(w, "activate", G_CALLBACK(on_item_activate), new ItemRef{&shell, tray_id, item.id},
                            [](gpointer p, GClosure*) { delete static_cast<ItemRef*>(p); }, GConnectFlags(0));
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
    gtk_widget_show(w);
  }
}

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

bool tray_call_cancelled(const GError* error) {
  return error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

// The callbacks below run on the main loop. Each one that finishes an
// asynchronous call learns first whether the tray still exists: its end
// cancels every call it started, and a cancelled call touches nothing.
void on_session_bus(GObject*, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  // This test must come before any use of data: after a cancel the tray behind the pointer may
  // already be destroyed.
  if (tray_call_cancelled(error)) {
    g_error_free(error);
    return;
  }
  auto* tray = static_cast<GtkShellTray*>(data);
  if (!bus) {
    log::infof(kGtkTrayLog, "session bus not reachable ({}): running without a tray icon",
               error ? error->message : "unknown error");
    g_clear_error(&error);
    tray->bus_ready(nullptr);
    return;
  }
  // The reference that g_bus_get_finish returned passes to the tray here, and its destructor
  // releases it.
  tray->bus_ready(bus);
}

void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
  static_cast<GtkShellTray*>(data)->watcher_appeared();
}

void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
  static_cast<GtkShellTray*>(data)->watcher_vanished();
}

// A host registered or gone, or the watcher's properties changed: the
// watcher is asked again whether a host is there (its item signals say
// nothing about hosts).
void on_watcher_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant*,
                       gpointer data) {
  const std::string_view name(signal ? signal : "");
  // StatusNotifierItemRegistered, for example, stops here, while StatusNotifierHostRegistered goes
  // on and leads to a new question.
  if (name.starts_with("StatusNotifierItem")) return;
  static_cast<GtkShellTray*>(data)->ask_host();
}

void on_host_reply(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (tray_call_cancelled(error)) {
    g_error_free(error);
    return;
  }
  // A watcher that cannot say is taken at its word that it shows items.
  bool registered = true;
  // The property arrives boxed as "(v)", and unpacking gives a second reference, so value and
  // reply are both released. An error, a timeout or a value that is not a boolean leaves the
  // answer at true.
  if (reply) {
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) registered = g_variant_get_boolean(value);
    if (value) g_variant_unref(value);
    g_variant_unref(reply);
  }
  g_clear_error(&error);
  static_cast<GtkShellTray*>(data)->host_answer(registered);
}

}  // namespace

// Members are initialised in the order of their declaration, id_ before spec_, so the id is copied
// before spec is moved from.
GtkShellTray::GtkShellTray(GtkShell& shell, TrayOptions spec) : shell_(shell), id_(spec.id), spec_(std::move(spec)) {}

// Cancelling comes first, so that pending replies end as cancelled and leave this object alone.
// The signal subscription is removed through bus_, so the bus reference has to be dropped after
// it.
GtkShellTray::~GtkShellTray() {
  if (cancel_) {
    g_cancellable_cancel(cancel_);
    g_object_unref(cancel_);
  }
  if (watch_id_) g_bus_unwatch_name(watch_id_);
  if (signal_id_) g_dbus_connection_signal_unsubscribe(bus_, signal_id_);
  if (bus_) g_object_unref(bus_);
  if (indicator_) g_object_unref(indicator_);
  remove_icon_folder();
}

void GtkShellTray::remove_icon_folder() {
  // An empty path means the folder was never made or is already removed, so a second call does
  // nothing. Clearing it below also keeps set_icon from writing into a folder that is gone.
  if (icon_dir_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(icon_dir_, ec);
  icon_dir_.clear();
}

Result<std::shared_ptr<GtkShellTray>> GtkShellTray::create(GtkShell& shell, TrayOptions spec) {
  const auto& icon = spec.icon;
  // Four bytes per pixel: a 32 by 32 icon needs exactly 4096. write_icon hands the buffer to
  // GdkPixbuf without a length, so a shorter one would be read past its end.
  if (icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4) {
    return fail_message("tray icon: pixel data does not match its size");
  }
  auto tray = std::shared_ptr<GtkShellTray>(new GtkShellTray(shell, std::move(spec)));
  // The menu is built before the bus is looked at, so the tray has one even when no icon can ever
  // appear.
  tray->install_menu();
  // Without a session bus there is no tray host; never start one.
  const char* bus_address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!bus_address || !*bus_address) {
    log::info(kGtkTrayLog, "no tray host on this desktop; running without a tray icon");
    return tray;
  }
  char* dir = g_dir_make_tmp("calyvane-tray-XXXXXX", nullptr);
  if (!dir) return fail_message("cannot create a folder for the tray icon");
  // From here on the destructor deletes the folder, also when a later step of the creation fails.
  tray->icon_dir_ = dir;
  g_free(dir);
  CALYVANE_TRY_VOID(tray->write_icon(tray->spec_.icon));
  // The bus is reached asynchronously: a session bus that does not answer
  // never holds up the start.
  tray->following_ = true;
  tray->cancel_ = g_cancellable_new();
  // The callback gets a plain pointer that keeps no reference to the tray; only the cancellable
  // guards against a tray that ends before the bus answers. Until then shown() already says true,
  // and bus_ready takes that back if the bus cannot be reached.
  g_bus_get(G_BUS_TYPE_SESSION, tray->cancel_, on_session_bus, tray.get());
  return tray;
}

void GtkShellTray::bus_ready(GDBusConnection* bus) {
  if (!bus) {
    following_ = false;
    return;
  }
  bus_ = bus;
  // No interface or signal name is given, so property changes on the watcher's path come through
  // as well as its own signals. Those that arrive before the watcher is reported as present are
  // dropped in ask_host.
  signal_id_ = g_dbus_connection_signal_subscribe(bus_, kWatcherName, nullptr, nullptr, kWatcherPath, nullptr,
                                                  G_DBUS_SIGNAL_FLAGS_NONE, on_watcher_signal, this, nullptr);
  watch_id_ = g_bus_watch_name_on_connection(bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher_appeared,
                                             on_watcher_vanished, this, nullptr);
}

void GtkShellTray::watcher_appeared() {
  watcher_ = true;
  ask_host();
}

void GtkShellTray::watcher_vanished() {
  // True for the report GLib gives at the start when nobody owns the name: no watcher was seen and
  // no icon is up, so there is nothing to hide.
  const bool first = !watcher_ && !on_tray_;
  watcher_ = false;
  if (first) {
    log::info(kGtkTrayLog, "no tray host on this desktop yet: the tray icon shows once one starts");
    return;
  }
  hide_icon();
}

void GtkShellTray::ask_host() {
  if (!bus_ || !watcher_) return;
  // The wait ends after 5000 milliseconds. A watcher that stays silent that long counts as having
  // a host, by way of the default in on_host_reply.
  g_dbus_connection_call(bus_, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NONE, 5000, cancel_, on_host_reply, this);
}

void GtkShellTray::host_answer(bool registered) {
  // The watcher may have gone between question and answer, so a late yes must not bring the icon
  // back; it matches none of the branches and is ignored.
  if (registered && watcher_) {
    show_icon();
  } else if (!registered && on_tray_) {
    hide_icon();
  } else if (!registered) {
    log::debug(kGtkTrayLog, "the StatusNotifier watcher has no tray host yet: the tray icon shows once one registers");
  }
}

void GtkShellTray::show_icon() {
  // The indicator is created once and then only switched between active and passive. Several yes
  // answers can follow one another, so the log line is written only when the icon was hidden
  // before.
  if (indicator_) {
    if (!on_tray_) log::info(kGtkTrayLog, "tray host found: the tray icon is shown");
    on_tray_ = true;
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    return;
  }
  // The library looks the icon up by name in this folder, so kIconName has to match the file name
  // that write_icon uses. If creation fails, indicator_ stays null and the next yes tries again.
  indicator_ = app_indicator_new_with_path(id_.c_str(), kIconName, APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                           icon_dir_.c_str());
  if (!indicator_) {
    log::warn(kGtkTrayLog, "app_indicator_new failed: running without a tray icon");
    return;
  }
  // No fallback to an old-style tray icon while no watcher is there: the
  // icon follows the StatusNotifier host alone (above), and the library's
  // fallback, built from a timer once the watcher goes, has been seen to
  // crash the application.
  auto* klass = APP_INDICATOR_GET_CLASS(indicator_);
  klass->fallback = nullptr;
  klass->unfallback = nullptr;
  app_indicator_set_title(indicator_, spec_.tooltip.c_str());
  if (menu_) app_indicator_set_menu(indicator_, GTK_MENU(menu_));
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  on_tray_ = true;
  log::info(kGtkTrayLog, "tray host found: the tray icon is shown");
}

// The indicator stays (it registers again with the next watcher by itself);
// it only asks not to be shown meanwhile.
void GtkShellTray::hide_icon() {
  // on_tray_ is set only once an indicator exists, so passing this check also means indicator_ is
  // not null.
  if (!on_tray_) return;
  on_tray_ = false;
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
  log::info(kGtkTrayLog, "tray host gone: the tray icon is hidden until one comes back");
}

Result<void> GtkShellTray::write_icon(const RgbaImage& icon) {
  // The pixbuf borrows the pixels instead of copying them, so icon must stay alive until the unref
  // below. A row takes width times 4 bytes, 128 for a width of 32, with no padding.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                               static_cast<int>(icon.width), static_cast<int>(icon.height),
                                               static_cast<int>(icon.width * 4), nullptr, nullptr);
  if (!pixbuf) return fail_message("cannot build the tray icon image");
  const auto path = std::filesystem::path(icon_dir_) / (std::string(kIconName) + ".png");
  GError* error = nullptr;
  const bool saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    std::string why = error ? error->message : "unknown error";
    g_clear_error(&error);
    return fail_message("cannot write the tray icon: " + why);
  }
  return {};
}

// Builds a whole new menu from spec_.menu, so a caller must store the new items there first. The
// native handle changes with it. Without an indicator the menu waits in menu_ until show_icon
// attaches it.
void GtkShellTray::install_menu() {
  GtkWidget* menu = gtk_menu_new();
  append_items(shell_, id_, menu, spec_.menu.items);
  gtk_widget_show(menu);
  if (indicator_) app_indicator_set_menu(indicator_, GTK_MENU(menu));
  menu_ = menu;
}

Result<void> GtkShellTray::set_tooltip(std::string tooltip) {
  return shell_.run_on_main_thread_blocking([this, tooltip = std::move(tooltip)] {
    spec_.tooltip = tooltip;
    if (indicator_) app_indicator_set_title(indicator_, spec_.tooltip.c_str());
  });
}

Result<void> GtkShellTray::set_menu(Menu menu) {
  return shell_.run_on_main_thread_blocking([this, menu = std::move(menu)] {
    spec_.menu = menu;
    install_menu();
  });
}

Result<void> GtkShellTray::set_icon(RgbaImage icon) {
  if (icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4) {
    return fail_message("tray icon: pixel data does not match its size");
  }
  Result<void> out;
  // Capturing by reference relies on the call blocking until the job has run: icon and out live on
  // this stack frame.
  auto done = shell_.run_on_main_thread_blocking([&] {
    spec_.icon = icon;
    if (icon_dir_.empty()) return;  // never shown: no tray host to show it
    out = write_icon(spec_.icon);
    if (out && indicator_) app_indicator_set_icon_full(indicator_, kIconName, spec_.tooltip.c_str());
  });
  // Two failures are kept apart: done says the job could not run on the main thread, out says the
  // file could not be written. With no icon folder, out keeps its initial success.
  if (!done) return done;
  return out;
}

std::optional<std::uintptr_t> GtkShellTray::menu_native_handle() const {
  if (!menu_) return std::nullopt;
  return reinterpret_cast<std::uintptr_t>(menu_);
}

}  // namespace calyvane::shell
