#pragma once
// The notification-area icon through Ayatana AppIndicator, shown while the
// desktop runs a tray host (a StatusNotifier watcher on the session bus that
// has a host registered). The tray follows the watcher: a host that starts
// after the application (as at a login) gets the icon, and a watcher that
// goes takes it with it until one comes back. Without a host the tray keeps
// its menu and tooltip and shows nothing; the application runs all the same.
// Nothing here waits on the bus: every question to it is asked
// asynchronously on the main loop.
#include <functional>
#include <memory>
#include <string>

#include "platform/shell/tray.hpp"

typedef struct _AppIndicator AppIndicator;
typedef struct _GtkWidget GtkWidget;
typedef struct _GCancellable GCancellable;
typedef struct _GDBusConnection GDBusConnection;

namespace calyvane::shell {

class GtkShell;

class GtkShellTray final : public ShellTray {
 public:
  // Main thread only.
  static Result<std::shared_ptr<GtkShellTray>> create(GtkShell& shell, TrayOptions spec);
  ~GtkShellTray() override;

  const std::string& id() const override { return id_; }
  Result<void> set_tooltip(std::string tooltip) override;
  Result<void> set_menu(Menu menu) override;
  Result<void> set_icon(RgbaImage icon) override;
  std::optional<std::uintptr_t> menu_native_handle() const override;
  // With a session bus the icon follows the tray hosts: it is shown
  // whenever one runs.
  bool shown() const override { return following_; }

  // Main thread: the handler of menu items.
  const std::function<void(Shell&, const std::string&)>& menu_handler() const { return spec_.on_menu_event; }

  // Main thread, from the bus callbacks.
  void bus_ready(GDBusConnection* bus);
  void watcher_appeared();
  void watcher_vanished();
  void host_answer(bool registered);
  void ask_host();

  // Main thread, once the loop has ended: the application ends without
  // running destructors, so the icon's folder is removed here.
  void remove_icon_folder();

 private:
  GtkShellTray(GtkShell& shell, TrayOptions spec);
  void install_menu();  // main thread
  Result<void> write_icon(const RgbaImage& icon);  // main thread
  void show_icon();
  void hide_icon();

  GtkShell& shell_;
  std::string id_;
  TrayOptions spec_;
  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  std::string icon_dir_;
  bool on_tray_ = false;
  bool following_ = false;
  bool watcher_ = false;
  GCancellable* cancel_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  unsigned watch_id_ = 0;
  unsigned signal_id_ = 0;
};

}  // namespace calyvane::shell
