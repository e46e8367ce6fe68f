/*
 * Places the host window under the shell's desktop window and then watches that it stays there.
 * attach_host_window finds the shell windows, picks a parent, creates a popup, turns it into a
 * child and orders it behind the icons, handing back a HostWindowState. HostWindowProc works on
 * that state by reference, so the state must outlive it. Display and lock changes are stored here
 * and passed to the session once one is set, while a lost parent calls the quit callback.
 */
#include "wallpaper/host/host_window.hpp"

#include <fmt/format.h>

#include "desktop/desktop_shell.hpp"
#include "wallpaper/host/host_diag.hpp"
#include "wallpaper/host/host_exit.hpp"
#include "wallpaper/host/host_session.hpp"

namespace calyvane::wallpaper {

namespace {
std::string hex(win::Hwnd h) { return fmt::format("{:#x}", h); }
}  // namespace

// A zero handle means not found. Without Progman the search stops, leaving raised false and the
// other handles zero.
DesktopWindows find_desktop_windows(win::WindowTree& tree) {
  DesktopWindows d;
  d.progman = tree.find_window_ex(0, 0, "Progman");
  if (d.progman == 0) return d;
  // Raised is read from one extended style bit of Progman; it decides the parent, the extended
  // styles and the stacking order further down.
  d.raised = (tree.get_ex_style(d.progman) & win::kWsExNoRedirectionBitmap) != 0;
  d.defview = tree.find_window_ex(d.progman, 0, "SHELLDLL_DefView");
  d.sys_workerw = tree.find_window_ex(d.progman, 0, "WorkerW");
  return d;
}

AttachResult attach_host_window(win::WinDesktop& desktop, HostLog& log, const HostRect& rect, win::WindowProc proc,
                                const platform::EnvLookup& env, const HostNotifications& notes) {
  // The host runs no logging facility: its DPI lines go to the bootstrap file.
  DpiDiagLog bootstrap(log.path().parent_path());
  // The callback holds a reference to the local bootstrap log, so it must not be kept beyond this
  // call.
  const DiagLine diag = [&bootstrap](const std::string& line) { bootstrap.write(line); };
  set_thread_pmv2(desktop, diag);
  spawn_workerw(desktop, diag);

  const DesktopWindows d = find_desktop_windows(desktop);
  log.write(fmt::format("desktop: Progman={} raised={} DefView={} sysWorkerW={} rect=({},{} {}x{})", hex(d.progman),
                        d.raised, hex(d.defview), hex(d.sys_workerw), rect.x, rect.y, rect.width, rect.height));

  // A raised desktop takes Progman itself as parent, otherwise a WorkerW is looked up. The WorkerW
  // found under Progman is the last resort before giving up.
  win::Hwnd parent = d.raised ? d.progman : find_progman_workerw(desktop);
  if (parent == 0) parent = d.sys_workerw;
  if (parent == 0) {
    log.write("FATAL: no parent window (Progman/WorkerW) found; exiting");
    return {std::nullopt, kHostExitNormal};
  }

  desktop.register_window_class(kHostWindowClass, std::move(proc));
  win::WindowCreate params;
  params.class_name = std::string(kHostWindowClass);
  params.title = std::string(kHostWindowTitle);
  // Created as a popup without a parent; the style change and set_parent below make it a child.
  // Position is left out here because it is set after the re-parenting.
  params.style = win::kWsPopup;
  params.width = rect.width;
  params.height = rect.height;
  const win::Hwnd host = desktop.create_window(params);
  if (host == 0) {
    log.write(fmt::format("FATAL: CreateWindowExW failed: error {}", desktop.last_error()));
    return {std::nullopt, kHostExitNormal};
  }
  // The taskbar message id starts at 0, which HostWindowProc::handle takes as not registered.
  HostWindowState state{host, parent, 0, d.raised};
  desktop.set_user_data(host, kHostPaintColor);
  log.write(fmt::format("created host = {}", hex(host)));

  // Neither registration is fatal: a failure costs the notifications, not the wallpaper.
  if (!notes.register_power(host)) log.write("RegisterPowerSettingNotification failed");
  if (!notes.register_session(host)) log.write("WTSRegisterSessionNotification failed");

  const bool no_transparent = env_present("CALYVANE_WP_NO_TRANSPARENT", env);
  const bool no_workerw_bottom = env_present("CALYVANE_WP_NO_WORKERW_BOTTOM", env);
  log.write(fmt::format("toggles: no_transparent={} no_workerw_bottom={}", no_transparent, no_workerw_bottom));

  const std::uint32_t style = desktop.get_style(host);
  // The popup bit must go before the window becomes a child. For 0x80000000 alone, the mask leaves
  // 0 and the set bits give 0x44000000; style bits outside the mask survive.
  desktop.set_style(host, (style & kHostStyleKeep) | kHostStyleSet);
  if (d.raised) {
    std::uint32_t ex = desktop.get_ex_style(host) | kHostRaisedExSet;
    if (!no_transparent) ex |= win::kWsExTransparent;
    desktop.set_ex_style(host, ex);
    // A layered window is not drawn until its attributes are set, so full opacity (255) is applied
    // before it is shown.
    desktop.set_layered_window_attributes(host, 0, 255, win::kLwaAlpha);
  }

  // A zero result counts as failure. Unlike the earlier failures, this one ends with a code other
  // than the normal one, so run_host passes it to exit_process.
  if (desktop.set_parent(host, parent) == 0) {
    log.write(fmt::format("FATAL: SetParent(host -> {}) failed: error {}; exiting {} so the supervisor respawns",
                          hex(parent), desktop.last_error(), kHostExitReparent));
    return {std::nullopt, kHostExitReparent};
  }
  log.write(fmt::format("SetParent(host -> {}) ok", hex(parent)));

  // Sent after set_parent because a child's position is relative to its parent. The no-z-order
  // flag makes the 0 handle irrelevant; stacking is settled below.
  desktop.set_window_pos(host, 0, rect.x, rect.y, rect.width, rect.height, win::kSwpNoZOrder | win::kSwpNoActivate);
  desktop.show_window(host, win::kSwShow);
  desktop.invalidate(host, true);
  desktop.update_window(host);

  constexpr std::uint32_t keep_place = win::kSwpNoSize | win::kSwpNoMove | win::kSwpNoActivate;
  if (d.raised) {
    // The second argument is the window to go behind, so the host lands directly beneath the icon
    // view. The system WorkerW then goes to the bottom, which keeps it from covering the host.
    if (d.defview != 0) desktop.set_window_pos(host, d.defview, 0, 0, 0, 0, keep_place);
    if (d.sys_workerw != 0 && !no_workerw_bottom) {
      desktop.set_window_pos(d.sys_workerw, win::kHwndBottom, 0, 0, 0, 0, keep_place);
    }
  }

  const auto screen = desktop.window_rect(host).value_or(win::Rect{});
  const win::Hwnd now_parent = desktop.get_parent(host);
  // This check only reports: a parent mismatch here does not change the result, and parent_check
  // is what later acts on it.
  log.write(fmt::format("VERIFY @0s: GetParent={} (parent={}) holds={} visible={} screenRect=({},{} {}x{}) raised={}",
                        hex(now_parent), hex(parent), now_parent == parent, desktop.is_window_visible(host),
                        screen.left, screen.top, screen.width(), screen.height(), d.raised));
  return {state, kHostExitNormal};
}

std::optional<std::intptr_t> HostWindowProc::handle(std::uint32_t msg, std::uintptr_t wparam, std::intptr_t) {
  switch (msg) {
    case kWmPaint:
      return 0;
    case kWmTimer:
      // The re-verify timer works without a session; other timer ids are dropped until set_session
      // has been called.
      if (wparam == static_cast<std::uintptr_t>(kTimerReverify)) {
        parent_check();
      } else if (session_) {
        session_->on_timer(static_cast<int>(wparam));
      }
      return 0;
    case kWmPowerBroadcast:
      // Only acknowledges the broadcast; the display state itself comes in through
      // on_display_state.
      return 1;
    case kWmWtsSessionChange:
      if (wparam == kWtsSessionLock) {
        // Kept here as well as in the session, so a lock that happens before the session is set
        // can still be read through session_locked().
        session_locked_ = true;
        if (session_) session_->set_session_locked(true);
        log_.write("session locked");
      } else if (wparam == kWtsSessionUnlock) {
        session_locked_ = false;
        if (session_) session_->set_session_locked(false);
        log_.write("session unlocked");
      }
      return 0;
    case win::kWmDestroy:
      quit_();
      return 0;
    default:
      break;
  }
  // The id is a runtime value, so it cannot be a case label. Even after asking to quit, the
  // function answers none, leaving the message to the caller's default handling.
  if (state_.taskbar_created_msg != 0 && msg == state_.taskbar_created_msg) {
    const win::Hwnd now = tree_.get_parent(state_.host);
    if (state_.parent != 0 && now != state_.parent) {
      log_.write("TaskbarCreated: parent lost — exiting so the supervisor respawns into the fresh WorkerW");
      quit_();
    }
  }
  return std::nullopt;
}

// Only 0 means off; any other value, such as 2, counts as on.
void HostWindowProc::on_display_state(std::uint8_t state) {
  monitor_off_ = state == 0;
  if (session_) session_->set_monitor_off(monitor_off_);
  log_.write(monitor_off_ ? "monitor power: off" : "monitor power: on");
}

// While the parent holds and diag is off, ticks 1 to 13 are logged (earlier is 0 to 12) and later
// ones stay silent. A lost parent is logged on whichever tick finds it.
void HostWindowProc::parent_check() {
  const win::Hwnd now = tree_.get_parent(state_.host);
  const bool holds = now == state_.parent;
  const std::uint32_t earlier = reverify_ticks_;
  // Stops at the maximum instead of wrapping to 0, which would start the early log lines again.
  if (reverify_ticks_ != UINT32_MAX) ++reverify_ticks_;
  if (!(holds && earlier >= 13 && !diag_)) {
    log_.write(fmt::format("RE-VERIFY: GetParent={} holds={} visible={}", hex(now), holds,
                           tree_.is_window_visible(state_.host)));
  }
  if (state_.parent != 0 && !holds) {
    log_.write("RE-VERIFY: parent lost — exiting so the supervisor respawns into the fresh WorkerW");
    quit_();
  }
}

}  // namespace calyvane::wallpaper
