#pragma once
// The host window on the Windows desktop: finding the shell's windows,
// choosing the parent, creating the window, attaching it behind the desktop
// icons and verifying it; then the window procedure's decisions (paint
// colour, timers, monitor power, session lock, lost parent).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/known_folders.hpp"
#include "platform/win_desktop.hpp"
#include "wallpaper/host/host_log.hpp"
#include "wallpaper/host/host_options.hpp"

namespace calyvane::wallpaper {

class HostSession;

inline constexpr std::string_view kHostWindowTitle = "Calyvane Wallpaper Host";
inline constexpr std::intptr_t kHostPaintColor = 0x00FF00FF;
inline constexpr std::uint32_t kHostStyleKeep = 0x3BFFFFFF;   // clears WS_POPUP, WS_CHILD, WS_CLIPSIBLINGS
inline constexpr std::uint32_t kHostStyleSet = 0x44000000;    // WS_CHILD | WS_CLIPSIBLINGS
inline constexpr std::uint32_t kHostRaisedExSet = 0x08080080; // NOACTIVATE | LAYERED | TOOLWINDOW

// Window messages the procedure handles.
inline constexpr std::uint32_t kWmPaint = 0x000F;
inline constexpr std::uint32_t kWmTimer = 0x0113;
inline constexpr std::uint32_t kWmPowerBroadcast = 0x0218;
inline constexpr std::uint32_t kWmWtsSessionChange = 0x02B1;
inline constexpr std::uint32_t kPbtPowerSettingChange = 0x8013;
inline constexpr std::uint32_t kWtsSessionLock = 7;
inline constexpr std::uint32_t kWtsSessionUnlock = 8;

struct DesktopWindows {
  win::Hwnd progman = 0;
  bool raised = false;
  win::Hwnd defview = 0;
  win::Hwnd sys_workerw = 0;
};

// What the window procedure and the timers share with the start-up.
struct HostWindowState {
  win::Hwnd host = 0;
  win::Hwnd parent = 0;
  std::uint32_t taskbar_created_msg = 0;
  bool raised = false;
};

// The notification registrations a real host makes; they only report success.
struct HostNotifications {
  std::function<bool(win::Hwnd)> register_power = [](win::Hwnd) { return true; };
  std::function<bool(win::Hwnd)> register_session = [](win::Hwnd) { return true; };
};

// How the attachment ended: the window, or the exit code the host ends with
// (0 for no parent or a failed creation, 3764 for a failed re-parenting).
struct AttachResult {
  std::optional<HostWindowState> window;
  int exit_code = 0;
};

DesktopWindows find_desktop_windows(win::WindowTree& tree);

// Start-up steps 8 and 9. `proc` becomes the window's procedure.
AttachResult attach_host_window(win::WinDesktop& desktop, HostLog& log, const HostRect& rect, win::WindowProc proc,
                                const platform::EnvLookup& env, const HostNotifications& notes = {});

// The window procedure: answers the messages it handles, none for the rest.
class HostWindowProc {
 public:
  HostWindowProc(win::WindowTree& tree, HostLog& log, HostWindowState& state, bool diag,
                 std::function<void()> quit)
      : tree_(tree), log_(log), state_(state), diag_(diag), quit_(std::move(quit)) {}

  void set_session(HostSession* session) { session_ = session; }
  // Power-setting data: the setting id and its first data byte (none: no data).
  std::optional<std::intptr_t> handle(std::uint32_t msg, std::uintptr_t wparam, std::intptr_t lparam);
  // A console display-state change: first data byte 0 is off.
  void on_display_state(std::uint8_t state);
  void parent_check();

  bool monitor_off() const { return monitor_off_; }
  bool session_locked() const { return session_locked_; }

 private:
  win::WindowTree& tree_;
  HostLog& log_;
  HostWindowState& state_;
  bool diag_;
  std::function<void()> quit_;
  HostSession* session_ = nullptr;
  bool monitor_off_ = false;
  bool session_locked_ = false;
  std::uint32_t reverify_ticks_ = 0;
};

}  // namespace calyvane::wallpaper
