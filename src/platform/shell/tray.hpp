#pragma once
// The notification-area icon with its menu. Menu items carry ids; a click on
// an item reaches the tray's menu handler with that id, clicks on the icon
// reach its icon handler. Handlers run on the main thread.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "platform/shell/geometry.hpp"

namespace calyvane::shell {

class Shell;

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes
};

struct MenuItem {
  enum class Kind { Normal, Check, Separator, Submenu };
  Kind kind = Kind::Normal;
  std::string id;
  std::string text;
  bool enabled = true;
  bool checked = false;
  std::vector<MenuItem> children;  // for Submenu

  static MenuItem normal(std::string id, std::string text, bool enabled = true) {
    return {Kind::Normal, std::move(id), std::move(text), enabled, false, {}};
  }
  static MenuItem separator() { return {Kind::Separator, {}, {}, true, false, {}}; }
};

struct Menu {
  std::vector<MenuItem> items;
};

struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  enum class Button { Left, Right, Middle };
  enum class ButtonState { Up, Down };
  Kind kind = Kind::Click;
  Button button = Button::Left;
  ButtonState state = ButtonState::Up;
  PhysicalPosition position;
};

struct TrayOptions {
  std::string id;
  RgbaImage icon;
  std::string tooltip;
  Menu menu;
  std::function<void(Shell&, const TrayIconEvent&)> on_icon_event;
  std::function<void(Shell&, const std::string& item_id)> on_menu_event;
};

class ShellTray {
 public:
  virtual ~ShellTray() = default;
  virtual const std::string& id() const = 0;
  virtual Result<void> set_tooltip(std::string tooltip) = 0;
  virtual Result<void> set_menu(Menu menu) = 0;
  virtual Result<void> set_icon(RgbaImage icon) = 0;
  // The toolkit's handle of the native menu, when it has one.
  virtual std::optional<std::uintptr_t> menu_native_handle() const = 0;
  // Whether the icon is on screen, or shows whenever the desktop's tray
  // host runs: false where the desktop can never show it (the tray still
  // takes every call).
  virtual bool shown() const { return true; }
};

}  // namespace calyvane::shell
