/*
 * Runs the wallpaper host on an X11 desktop by passing the host's requests to one surface object
 * and turning that surface's callbacks into session calls. The attach step creates the surface and
 * opens its window; it has to succeed first, because the later methods use the surface without a
 * check. The web view step then stores the session to which timers, page messages and pointer
 * events are forwarded, and the loop step runs the surface. Requests to warm programs are answered
 * here through a helper page and do not reach the session.
 */
#include "startup/host_platform_linux.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "wallpaper/host/host_exit.hpp"

namespace calyvane {

using namespace wallpaper;

LinuxHostPlatform::LinuxHostPlatform(std::filesystem::path local_data) : local_data_(std::move(local_data)) {}

// A returned value is the exit code to stop with; nullopt means the window is open and the start
// can go on. The log is kept by address for later callbacks, so it has to outlive them.
std::optional<int> LinuxHostPlatform::attach(HostLog& log, const HostRect& rect) {
  log_ = &log;
  surface_ = platform::make_host_surface();
  if (!surface_) {
    log.write("FATAL: no desktop to attach to (the display cannot be opened); exiting");
    return kHostExitNormal;
  }
  // The host's timers (the time to live among them) run with or without a
  // web view.
  surface_->set_timer_handler([this](int id) {
    // A tick that comes before a session is stored is dropped.
    if (!session_) return;
    if (id == kTimerReverify) return;  // the window has no parent to lose here
    session_->on_timer(id);
  });
  const auto [ox, oy] = surface_->virtual_origin();
  log.write(fmt::format("desktop: X11 desktop layer origin=({},{}) rect=({},{} {}x{})", ox, oy, rect.x, rect.y,
                        rect.width, rect.height));
  if (auto error = surface_->open_window(rect.x, rect.y, rect.width, rect.height)) {
    log.write(fmt::format("FATAL: CreateWindowExW failed: {}", *error));
    return kHostExitNormal;
  }
  log.write(fmt::format("created host = {:#x}", surface_->window_id()));
  return std::nullopt;
}

// Only the origin is filled in; the last two fields stay 0, so no size can be taken from the
// answer.
MonitorRect LinuxHostPlatform::virtual_screen() {
  const auto [x, y] = surface_->virtual_origin();
  return {x, y, 0, 0};
}

// On success the answer points to this same object, which is also the page, so the caller does not
// own it and must not delete it. The handlers below capture `this` as well, so the object has to
// stay alive while the surface can still call them.
std::expected<HostPage*, WebViewFailure> LinuxHostPlatform::create_web_view(HostLog& log, const PageSource& source,
                                                                            bool, HostSession& session) {
  session_ = &session;
  platform::SurfacePage page;
  page.url = source.url;
  if (source.map_folder) page.folder = *source.map_folder;
  if (source.explainer) {
    log.write(fmt::format("DEV SERVER NOT RUNNING at {}: the wallpaper page cannot load; this build loads {}. Start "
                          "the development server (npm run dev in web/) or use a release build with its page folder.",
                          loopback_authority(source.url).value_or(source.url), source.url));
    page.html = explainer_html(source.url);
  }
  platform::SurfaceEvents events;
  events.message = [this](const std::string& text) {
    if (text.starts_with(kWarmRequest)) {
      warm_programs(text.substr(kWarmRequest.size()));
      return;
    }
    if (session_) session_->on_page_message(text);
  };
  // The web process is this view's renderer: one reload in place, then the end.
  events.web_process_died = [this] {
    if (session_) session_->on_process_failed(static_cast<int>(WebProcessFailure::RenderExited), true);
  };
  events.pointer = [this](const platform::SurfacePointerEvent& e) {
    if (!session_) return;
    HookEvent h;
    h.at = steady_clock().now();
    h.x = e.x;
    h.y = e.y;
    h.message = e.wheel ? kWmMouseWheel : kWmLButtonDown;
    // The wheel delta sits in the upper 16 bits, as in Windows mouse data. Going through 16 bits
    // first keeps a negative delta intact: -120 becomes 0xFF88 and then 0xFF880000, while 120
    // gives 0x00780000.
    h.mouse_data = e.wheel ? static_cast<std::uint32_t>(static_cast<std::uint16_t>(e.wheel_delta)) << 16 : 0;
    h.event_time = e.time_ms;
    h.ctrl = e.ctrl;
    h.shift = e.shift;
    session_->on_pointer_event(h);
  };
  if (auto error = surface_->open_page(page, std::move(events))) {
    return std::unexpected(WebViewFailure{"WebKitGTK web view", *error});
  }
  log.write("page->host log channel wired (script message handler)");
  log.write("web process watch wired");
  log.write("WebKitGTK web view set up OK");
  return this;
}

// Each path answers the page: busy while a helper is open, over once it is done, closed, refused
// or could not be opened. Without the second answer the page would go on leaving its first draws
// to a helper that no longer exists.
void LinuxHostPlatform::warm_programs(std::string list) {
  const auto say = [this](const std::string& line) {
    if (log_) log_->write("program warm-up: " + line);
  };
  if (list.size() > kMaxWarmList) {
    say(fmt::format("the page's list is {} bytes, more than {}; nothing built ahead", list.size(), kMaxWarmList));
    surface_->post_text(std::string(kWarmOver));
    return;
  }
  if (warming_) {
    // The page was loaded again while its last list is being built: the
    // same programs; it hears when that helper is done.
    say("a helper page is at work already");
    surface_->post_text(std::string(kWarmBusy));
    return;
  }
  platform::HelperEvents events;
  // The handler takes the list over, because the helper is given it only after reporting that it
  // is ready, when this call may long have returned.
  events.message = [this, say, list = std::move(list)](const std::string& text) {
    constexpr std::string_view ready = "__calyvane:warm-ready";
    constexpr std::string_view done = "__calyvane:warm-done:";
    constexpr std::string_view log_p = "__calyvane:log:";
    if (text == ready) {
      surface_->call_helper("__calyvaneWarm", list);
    } else if (text.starts_with(done)) {
      say(text.substr(done.size()));
      warming_ = false;
      surface_->close_helper();
      surface_->post_text(std::string(kWarmOver));
    } else if (text.starts_with(log_p) && log_) {
      log_->write("[warm] " + text.substr(log_p.size()));
    }
  };
  events.ended = [this, say](const std::string& why) {
    warming_ = false;
    say("the helper page was closed: " + why);
    surface_->post_text(std::string(kWarmOver));
  };
  if (auto error = surface_->open_helper("warm.html", std::move(events), kWarmBoundMs)) {
    say("no helper page: " + *error);
    surface_->post_text(std::string(kWarmOver));
    return;
  }
  // Set only once the helper has opened, so a failed open does not block the next request.
  warming_ = true;
  say("a helper page builds the page's first programs ahead");
  surface_->post_text(std::string(kWarmBusy));
}

bool LinuxHostPlatform::run_loop(HostSession& session) {
  session_ = &session;
  // A quit can come while the host is still starting; the flag remembers it so that the loop is
  // not entered afterwards. Nothing resets the flag.
  if (!quit_before_loop_) surface_->run();
  return true;
}

void LinuxHostPlatform::start_timer(int id, std::uint32_t period_ms) { surface_->start_timer(id, period_ms); }
void LinuxHostPlatform::stop_timer(int id) { surface_->stop_timer(id); }

void LinuxHostPlatform::quit() {
  quit_before_loop_ = true;
  surface_->quit();
}

// Ends the process at once: no destructors, no atexit handlers and no flushing of stdio buffers.
void LinuxHostPlatform::exit_process(int code) { std::_Exit(host_exit_status(code)); }

FullscreenAnswer LinuxHostPlatform::covered(std::optional<win::Rect> scope) {
  if (!scope) return {};
  const auto check = surface_->covered(scope->left, scope->top, scope->width(), scope->height());
  // Said once when the desktop's opaque icon window starts hiding any part
  // of the wallpaper, and once when none does. Only all of it hidden pauses:
  // over one monitor of a host spanning two, the other still shows it.
  const std::string& hiding = check.icon_program;
  // The stored name is replaced only after this block, so the second message can still name the
  // program that left. None to A logs A, A to B logs B, B to none logs that B is gone, and an
  // unchanged name logs nothing.
  if (hiding != hidden_by_ && log_) {
    if (!hiding.empty()) {
      log_->write(fmt::format("desktop icons: the icon window of {} is opaque; the wallpaper cannot be seen beneath "
                              "it (paused as on a covered monitor while it hides all of the wallpaper)",
                              hiding));
    } else {
      log_->write(fmt::format("desktop icons: the icon window of {} is gone or see-through; the wallpaper shows again",
                              hidden_by_));
    }
  }
  hidden_by_ = hiding;
  switch (check.cover) {
    case platform::SurfaceCover::FullscreenWindow:
      return {true, FullscreenKind::FullscreenApp};
    case platform::SurfaceCover::Covered:
    case platform::SurfaceCover::HiddenByIcons:
      return {true, FullscreenKind::DesktopCovered};
    case platform::SurfaceCover::Clear:
      break;
  }
  return {};
}

ForegroundInfo LinuxHostPlatform::foreground() {
  auto [id, name] = surface_->foreground();
  return {id, name};
}

std::optional<win::Point> LinuxHostPlatform::cursor_pos() {
  auto p = surface_->cursor_pos();
  if (!p) return std::nullopt;
  return win::Point{p->first, p->second};
}

bool LinuxHostPlatform::ctrl_down() { return surface_->ctrl_down(); }
bool LinuxHostPlatform::shift_down() { return surface_->shift_down(); }

// Clicks and wheel turns reach the host only through its own window, which
// is the desktop wherever nothing else lies above it.
std::string LinuxHostPlatform::root_class_at(win::Point) { return std::string(kHostWindowClass); }

std::uint32_t LinuxHostPlatform::double_click_time_ms() { return surface_->double_click_time_ms(); }

// No hook is installed that could fail, so the answer is always nullopt, meaning no error.
std::optional<std::string> LinuxHostPlatform::set_pointer_hook(bool on) {
  surface_->set_pointer_input(on);
  return std::nullopt;
}

bool LinuxHostPlatform::post_text(std::string_view text) { return surface_->post_text(std::string(text)); }
std::optional<std::string> LinuxHostPlatform::reload() { return surface_->reload(); }
void LinuxHostPlatform::set_visible(bool visible) { surface_->set_visible(visible); }

}  // namespace calyvane
