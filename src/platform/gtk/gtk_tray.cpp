#include "platform/gtk/gtk_tray.hpp"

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

void append_items(GtkShell& shell, const std::string& tray_id, GtkWidget* menu, const std::vector<MenuItem>& items) {
  for (const auto& item : items) {
    GtkWidget* w = nullptr;
    switch (item.kind) {
      case MenuItem::Kind::Separator: w = gtk_separator_menu_item_new(); break;
      case MenuItem::Kind::Check:
        w = gtk_check_menu_item_new_with_label(item.text.c_str());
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
      g_signal_connect_data(w, "activate", G_CALLBACK(on_item_activate), new ItemRef{&shell, tray_id, item.id},
                            [](gpointer p, GClosure*) { delete static_cast<ItemRef*>(p); }, GConnectFlags(0));
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
    gtk_widget_show(w);
  }
}
}  // namespace

bool tray_host_present() {
  // Without a session bus there is no tray host; never start one.
  const char* bus_address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!bus_address || !*bus_address) return false;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000,
      nullptr, &error);
  bool present = false;
  if (reply) {
    gboolean has = FALSE;
    g_variant_get(reply, "(b)", &has);
    present = has;
    g_variant_unref(reply);
  }
  g_clear_error(&error);
  g_object_unref(bus);
  return present;
}

GtkShellTray::GtkShellTray(GtkShell& shell, TrayOptions spec) : shell_(shell), id_(spec.id), spec_(std::move(spec)) {}

GtkShellTray::~GtkShellTray() {
  if (indicator_) g_object_unref(indicator_);
  if (!icon_dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(icon_dir_, ec);
  }
}

Result<std::shared_ptr<GtkShellTray>> GtkShellTray::create(GtkShell& shell, TrayOptions spec) {
  const auto& icon = spec.icon;
  if (icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4) {
    return fail_message("tray icon: pixel data does not match its size");
  }
  auto tray = std::shared_ptr<GtkShellTray>(new GtkShellTray(shell, std::move(spec)));
  if (!tray_host_present()) {
    log::info(kGtkTrayLog, "no tray host on this desktop; running without a tray icon");
    return tray;
  }
  char* dir = g_dir_make_tmp("calyvane-tray-XXXXXX", nullptr);
  if (!dir) return fail_message("cannot create a folder for the tray icon");
  tray->icon_dir_ = dir;
  g_free(dir);
  CALYVANE_TRY_VOID(tray->write_icon(tray->spec_.icon));
  tray->indicator_ =
      app_indicator_new_with_path(tray->id_.c_str(), kIconName, APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                  tray->icon_dir_.c_str());
  if (!tray->indicator_) return fail_message("app_indicator_new failed");
  app_indicator_set_title(tray->indicator_, tray->spec_.tooltip.c_str());
  tray->install_menu();
  app_indicator_set_status(tray->indicator_, APP_INDICATOR_STATUS_ACTIVE);
  return tray;
}

Result<void> GtkShellTray::write_icon(const RgbaImage& icon) {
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

void GtkShellTray::install_menu() {
  if (!indicator_) return;
  GtkWidget* menu = gtk_menu_new();
  append_items(shell_, id_, menu, spec_.menu.items);
  gtk_widget_show(menu);
  app_indicator_set_menu(indicator_, GTK_MENU(menu));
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
  auto done = shell_.run_on_main_thread_blocking([&] {
    spec_.icon = icon;
    if (!indicator_) return;
    out = write_icon(spec_.icon);
    if (out) app_indicator_set_icon_full(indicator_, kIconName, spec_.tooltip.c_str());
  });
  if (!done) return done;
  return out;
}

std::optional<std::uintptr_t> GtkShellTray::menu_native_handle() const {
  if (!menu_) return std::nullopt;
  return reinterpret_cast<std::uintptr_t>(menu_);
}

}  // namespace calyvane::shell
