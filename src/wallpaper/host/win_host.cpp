/*
 * Connects the wallpaper host's platform and desktop interfaces to the Windows desktop port and to
 * the functions handed in for what the port lacks. attach must come first, since it creates the
 * window procedure that create_web_view and run_loop then give their session to. Window handles
 * and the registered message number are shared through state_, and quit_ is set both by the window
 * procedure and by quit(). The last two functions only write diagnostics to the log.
 */
#include "wallpaper/host/win_host.hpp"

#include <fmt/format.h>

#include "desktop/styles.hpp"

namespace calyvane::wallpaper {

namespace {
// The width of 10 includes the "0x", so 0x1a prints as 0x0000001a; values beyond 32 bits simply
// print longer.
std::string padded_hex(std::uint64_t v) { return fmt::format("{:#010x}", v); }
}  // namespace

WinHostPlatform::WinHostPlatform(win::WinDesktop& desktop, platform::EnvLookup env, WinHostInput input,
                                 WebViewFactory web_view, MessageLoop loop, ProcessExit exit, HostNotifications notes)
    : desktop_(desktop),
      env_(std::move(env)),
      input_(std::move(input)),
      web_view_(std::move(web_view)),
      loop_(std::move(loop)),
      exit_(std::move(exit)),
      notes_(std::move(notes)) {
  // Reads the member env_, because the parameter env has already been moved from.
  diag_ = env_flag("CALYVANE_HOST_DIAG", env_);
}

// An empty result means the window is up; a number is the exit code to end with. The log is kept
// by address for the later diagnostics, so it must outlive their use.
std::optional<int> WinHostPlatform::attach(HostLog& log, const HostRect& rect) {
  log_ = &log;
  // Made before the window, because the callback below dereferences proc_ and messages can arrive
  // while the window is still being created.
  proc_ = std::make_unique<HostWindowProc>(desktop_, log, state_, diag_, [this] { quit_ = true; });
  auto proc = [this](win::Hwnd, std::uint32_t msg, std::uintptr_t wparam,
                     std::intptr_t lparam) -> std::optional<std::intptr_t> {
    return proc_->handle(msg, wparam, lparam);
  };
  AttachResult result = attach_host_window(desktop_, log, rect, proc, env_, notes_);
  if (!result.window) return result.exit_code;
  state_ = *result.window;
  return std::nullopt;
}

MonitorRect WinHostPlatform::virtual_screen() { return virtual_screen_bounds(desktop_); }

std::expected<HostPage*, WebViewFailure> WinHostPlatform::create_web_view(HostLog&, const PageSource& source,
                                                                          bool windowed, HostSession& session) {
  // The session is set before the factory runs, so that messages handled during the web view's
  // creation already find it.
  proc_->set_session(&session);
  return web_view_(source, windowed, session);
}

void WinHostPlatform::register_taskbar_created() {
  state_.taskbar_created_msg = desktop_.register_window_message("TaskbarCreated");
}

bool WinHostPlatform::run_loop(HostSession& session) {
  proc_->set_session(&session);
  return loop_(session);
}

FullscreenAnswer WinHostPlatform::covered(std::optional<win::Rect> scope) {
  return detect_fullscreen(desktop_, scope, 0);
}

ForegroundInfo WinHostPlatform::foreground() {
  const win::Hwnd fg = desktop_.foreground_window();
  return {fg, desktop_.class_name(fg).value_or("")};
}

std::optional<std::string> WinHostPlatform::throttle_browser(std::uint32_t pid, bool throttled) {
  return input_.throttle(pid, throttled);
}

// Climbs from the window under the point to its top-level window, so a child control is reported
// by the class of the window it belongs to.
std::string WinHostPlatform::root_class_at(win::Point p) {
  const win::Hwnd at = desktop_.window_from_point(p);
  const win::Hwnd root = at ? desktop_.get_ancestor(at, win::Ancestor::Root) : 0;
  return desktop_.class_name(root).value_or("");
}

void WinHostPlatform::dump_zorder() {
  if (!log_) return;
  int n = 0;
  for (win::Hwnd w : desktop_.enum_windows()) {
    // Counted before the filters, so the number is the place among all enumerated windows. If the
    // first two are skipped, the first line written says 2.
    const int index = n++;
    if (!desktop_.is_window_visible(w)) continue;
    // A window whose rectangle can't be read gets an empty one and is dropped by the size test.
    const auto r = desktop_.window_rect(w).value_or(win::Rect{});
    if (r.width() < 200 || r.height() < 200) continue;
    const std::string cls = desktop_.class_name(w).value_or("");
    std::string line = fmt::format("ZORDER[{:>2}] {} {:<28} rect=({},{} {}x{}) ex={} pid={}", index, padded_hex(w), cls,
                                   r.left, r.top, r.width(), r.height(), padded_hex(desktop_.get_ex_style(w)),
                                   desktop_.window_process_id(w));
    if (cls == "Progman") {
      log_->write(line + "  <== PROGMAN/desktop (stop)");
      return;
    }
    log_->write(line);
  }
}

void WinHostPlatform::probe_desktop_input(const std::string& label) {
  if (!log_) return;
  const win::Hwnd progman = desktop_.find_window_ex(0, 0, "Progman");
  if (progman == 0) return;
  const win::Hwnd defview = desktop_.find_window_ex(progman, 0, "SHELLDLL_DefView");
  // The flag is also false when the window was not found, so false alone does not prove a disabled
  // window.
  const bool defview_enabled = defview != 0 && (desktop_.get_style(defview) & win::kWsDisabled) == 0;
  const bool host_enabled = state_.host != 0 && (desktop_.get_style(state_.host) & win::kWsDisabled) == 0;
  std::string line = fmt::format("INPUT-PROBE ({}): fg={} defview_enabled={} host_enabled={}", label,
                                 desktop_.class_name(desktop_.foreground_window()).value_or(""), defview_enabled,
                                 host_enabled);
  // At each sample point two answers are logged side by side: WFP is the class of the window the
  // system reports there, RCFP that of the first visible child of Progman whose rectangle holds
  // the point. A difference shows that something other than that child takes the point.
  for (win::Point p : {win::Point{40, 40}, win::Point{400, 400}, win::Point{1500, 800}}) {
    const win::Hwnd wfp = desktop_.window_from_point(p);
    // The visible child of Progman under the point, else Progman itself.
    win::Hwnd rcfp = 0;
    for (win::Hwnd c = desktop_.get_window(progman, win::Relation::Child); c != 0;
         c = desktop_.get_window(c, win::Relation::Next)) {
      const auto r = desktop_.window_rect(c);
      if (desktop_.is_window_visible(c) && r && r->contains(p.x, p.y)) {
        rcfp = c;
        break;
      }
    }
    if (rcfp == 0 && desktop_.window_rect(progman).value_or(win::Rect{}).contains(p.x, p.y)) rcfp = progman;
    line += fmt::format(" [({},{}) WFP={} RCFP={}]", p.x, p.y, desktop_.class_name(wfp).value_or(""),
                        desktop_.class_name(rcfp).value_or(""));
  }
  log_->write(line);
}

}  // namespace calyvane::wallpaper
