/*
 * Keeps one TrayOptions record behind a mutex: setters replace a field and readers hand out
 * copies, so several threads can use a tray at once.
 */
#include "platform/headless/headless_tray.hpp"

namespace calyvane::shell {

Result<void> HeadlessTray::set_tooltip(std::string tooltip) {
  std::lock_guard lock(mutex_);
  spec_.tooltip = std::move(tooltip);
  return {};
}

Result<void> HeadlessTray::set_menu(Menu menu) {
  std::lock_guard lock(mutex_);
  spec_.menu = std::move(menu);
  return {};
}

Result<void> HeadlessTray::set_icon(RgbaImage icon) {
  // A mismatched image is refused before anything is stored, so the previous icon stays.
  if (icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4) {
    return fail_message("tray icon: pixel data does not match its size");
  }
  std::lock_guard lock(mutex_);
  spec_.icon = std::move(icon);
  return {};
}

std::string HeadlessTray::tooltip() const {
  std::lock_guard lock(mutex_);
  return spec_.tooltip;
}

Menu HeadlessTray::menu() const {
  std::lock_guard lock(mutex_);
  return spec_.menu;
}

RgbaImage HeadlessTray::icon() const {
  std::lock_guard lock(mutex_);
  return spec_.icon;
}

// Returns copies, so the shell calls a handler with this mutex free and the handler may change the
// tray.
TrayOptions HeadlessTray::handlers() const {
  std::lock_guard lock(mutex_);
  TrayOptions out;
  out.id = spec_.id;
  out.on_icon_event = spec_.on_icon_event;
  out.on_menu_event = spec_.on_menu_event;
  return out;
}

}  // namespace calyvane::shell
