#pragma once
// The notification-area icon through Ayatana AppIndicator, when the desktop
// runs a tray host (a StatusNotifier watcher on the session bus). Without
// one the tray keeps its menu and tooltip in memory and shows nothing; the
// application runs all the same.
#include <functional>
#include <memory>
#include <string>

#include "platform/shell/tray.hpp"

typedef struct _AppIndicator AppIndicator;
typedef struct _GtkWidget GtkWidget;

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
  bool shown() const override { return indicator_ != nullptr; }

  // Main thread: the handler of menu items.
  const std::function<void(Shell&, const std::string&)>& menu_handler() const { return spec_.on_menu_event; }

 private:
  GtkShellTray(GtkShell& shell, TrayOptions spec);
  void install_menu();  // main thread
  Result<void> write_icon(const RgbaImage& icon);  // main thread

  GtkShell& shell_;
  std::string id_;
  TrayOptions spec_;
  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  std::string icon_dir_;
};

// Whether a tray host runs on the session bus.
bool tray_host_present();

}  // namespace calyvane::shell
