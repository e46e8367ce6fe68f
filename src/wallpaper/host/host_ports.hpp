#pragma once
// What a running wallpaper host needs from its desktop and its web view,
// after its window exists: one seam for the Windows desktop (and its
// simulation in tests) and one for the Linux desktop window.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/win_types.hpp"
#include "desktop/fullscreen_detect.hpp"

namespace calyvane::wallpaper {

// The wallpaper page inside the host's web view.
class HostPage {
 public:
  virtual ~HostPage() = default;
  // Posts one string message; false when the post failed (never retried).
  virtual bool post_text(std::string_view text) = 0;
  // Reloads the page in place; the error text on failure.
  virtual std::optional<std::string> reload() = 0;
  // Shows or hides the web view (hidden while the display cannot be seen).
  virtual void set_visible(bool visible) = 0;
  // The browser process id, 0 when unknown.
  virtual std::uint32_t browser_pid() = 0;
};

struct ForegroundInfo {
  std::uint64_t handle = 0;
  std::string class_name;
};

// The desktop around the running host.
class HostDesktop {
 public:
  virtual ~HostDesktop() = default;
  // Window timers of the host window.
  virtual void start_timer(int id, std::uint32_t period_ms) = 0;
  virtual void stop_timer(int id) = 0;
  // Ends the message loop (the host then ends with 0).
  virtual void quit() = 0;
  // Ends the process at once with a host exit code; does not return in a
  // real host (tests record it).
  virtual void exit_process(int code) = 0;

  // What covers the host's area (none: the whole desktop).
  virtual FullscreenAnswer covered(std::optional<win::Rect> scope) = 0;
  virtual ForegroundInfo foreground() = 0;
  // Lowers the browser processes' priority while the page is paused;
  // the error text of a failure.
  virtual std::optional<std::string> throttle_browser(std::uint32_t pid, bool throttled) = 0;

  // The pointer: its position in screen coordinates, the modifier keys as
  // they are now, the class of the top-level window under a point, and the
  // system's double-click time.
  virtual std::optional<win::Point> cursor_pos() = 0;
  virtual bool ctrl_down() = 0;
  virtual bool shift_down() = 0;
  virtual std::string root_class_at(win::Point p) = 0;
  virtual std::uint32_t double_click_time_ms() = 0;
  // Starts or stops delivering desktop clicks and wheel turns to the host
  // (on_pointer_event); the error text when starting failed.
  virtual std::optional<std::string> set_pointer_hook(bool on) = 0;

  // Keeps the browser's own top-level windows out of the user's way.
  virtual void tame_browser_windows() {}
  // Diagnostic listings of the desktop's windows (label as "t+3s").
  virtual void dump_zorder() {}
  virtual void probe_desktop_input(const std::string& /*label*/) {}
};

}  // namespace calyvane::wallpaper
