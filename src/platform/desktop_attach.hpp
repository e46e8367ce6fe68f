#pragma once
// Attaching a top-level window to the desktop where there is no Windows
// shell: the window goes into a desktop-level window of ours (window type
// DESKTOP, below all others, no taskbar entry, never focused) over an area
// of the screen, and is given back where it was on detach. Pointer input
// reaches an attached window through the display server's own delivery;
// the keyboard focus follows the pointer onto the desktop. Pinning keeps a
// window above all others. Implemented on X11 (platform/gtk); every method
// may be called from any thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/error.hpp"

namespace calyvane::platform {

// An area of the desktop in physical pixels, relative to the screen's origin.
struct AttachArea {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const AttachArea&) const = default;
};

class DesktopAttach {
 public:
  virtual ~DesktopAttach() = default;

  // Puts `window` into a desktop-level window over `area`, filling it; with
  // no area over the whole screen, the window keeping its place. Attaching
  // an attached window again places it anew. `pointer`: the window takes
  // pointer input on the desktop (otherwise the pointer passes through to
  // the desktop); `keyboard`: it gets the keyboard focus when the pointer
  // comes onto the desktop (at most once a second).
  virtual Result<void> attach(std::uint64_t window, const std::optional<AttachArea>& area, bool pointer,
                              bool keyboard) = 0;
  // Gives the window back to the parent, place and size it had; a window
  // that is not attached is left alone.
  virtual Result<void> detach(std::uint64_t window) = 0;
  // Changes what an attached window takes of the input; not attached: nothing.
  virtual Result<void> set_input(std::uint64_t window, bool pointer, bool keyboard) = 0;
  // Keeps the window above every other window until unpinned.
  virtual Result<void> pin(std::uint64_t window) = 0;
  virtual Result<void> unpin(std::uint64_t window) = 0;
  // Whether another window covers the whole of an attached window's area.
  virtual Result<bool> occluded() = 0;
};

// The X server of $DISPLAY; none when there is no display to connect to.
std::shared_ptr<DesktopAttach> make_x11_desktop_attach();

// The X window of a shell window, from the native handle the desktop shell
// gives for it (the toolkit's window); none when it has no X window.
std::optional<std::uint64_t> x11_window_of(std::uintptr_t native_handle);

}  // namespace calyvane::platform
