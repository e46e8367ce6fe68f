#pragma once
// An in-memory tray icon: keeps what the program set so tests can read it.
#include <mutex>
#include <string>

#include "platform/shell/tray.hpp"

namespace calyvane::shell {

class HeadlessTray final : public ShellTray {
 public:
  explicit HeadlessTray(TrayOptions spec, bool shown = true) : spec_(std::move(spec)), shown_(shown) {}

  const std::string& id() const override { return spec_.id; }
  Result<void> set_tooltip(std::string tooltip) override;
  Result<void> set_menu(Menu menu) override;
  Result<void> set_icon(RgbaImage icon) override;
  std::optional<std::uintptr_t> menu_native_handle() const override { return std::nullopt; }
  bool shown() const override { return shown_; }

  std::string tooltip() const;
  Menu menu() const;
  RgbaImage icon() const;
  // The handlers, for the shell to call on the main thread.
  TrayOptions handlers() const;

 private:
  mutable std::mutex mutex_;
  TrayOptions spec_;
  const bool shown_;
};

}  // namespace calyvane::shell
