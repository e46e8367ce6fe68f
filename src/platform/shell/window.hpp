#pragma once
// A window of the shell, found by its label. Every call may come from any
// thread; adapters whose toolkit is single-threaded post the work to the main
// thread and wait for it there (inline when already on the main thread).
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "platform/shell/geometry.hpp"

namespace calyvane::shell {

struct WindowOptions {
  std::string label;
  std::string page;  // the embedded page the window's web view loads, e.g. "/settings2.html"
  std::string title;
  LogicalSize size{800, 600};
  bool visible = false;
  bool decorations = true;
  bool resizable = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool focus = true;
  // The colour of the window and its web view before and under the page
  // (red, green, blue, alpha); none: the toolkit's.
  std::optional<std::array<std::uint8_t, 4>> background;
  // Where the desktop sets its scale through the font DPI (X11's Xft.dpi),
  // the window and its whole page follow it together, as on a monitor of
  // that DPI: the window's logical units are scaled and the page is laid
  // out in them. Otherwise (a window sized to a monitor's pixels) logical
  // units are the toolkit's own and only the page's text follows the DPI.
  bool scale_with_font_dpi = false;
};

class ShellWindow {
 public:
  virtual ~ShellWindow() = default;

  virtual const std::string& label() const = 0;

  virtual Result<void> show() = 0;
  virtual Result<void> hide() = 0;
  virtual Result<void> set_focus() = 0;
  virtual Result<bool> is_visible() const = 0;
  virtual Result<bool> is_focused() const = 0;

  virtual Result<PhysicalPosition> outer_position() const = 0;
  virtual Result<PhysicalSize> outer_size() const = 0;
  virtual Result<PhysicalSize> inner_size() const = 0;
  virtual Result<void> set_position(PhysicalPosition position) = 0;
  virtual Result<void> set_size(PhysicalSize size) = 0;
  virtual Result<double> scale_factor() const = 0;

  // Looks and manners the popup switches between its layouts.
  virtual Result<void> set_decorations(bool on) = 0;
  virtual Result<void> set_resizable(bool on) = 0;
  virtual Result<void> set_always_on_top(bool on) = 0;
  virtual Result<void> set_skip_taskbar(bool on) = 0;
  virtual Result<void> set_min_size(LogicalSize size) = 0;
  virtual Result<void> unmaximize() = 0;
  virtual Result<void> unminimize() = 0;
  // Centres the window on the work area of its monitor.
  virtual Result<void> center() = 0;
  // The monitor holding most of the window, when the desktop says.
  virtual Result<std::optional<Monitor>> current_monitor() const = 0;

  // The toolkit's native window handle, when the window has one yet.
  virtual std::optional<std::uintptr_t> native_handle() const = 0;
};

}  // namespace calyvane::shell
