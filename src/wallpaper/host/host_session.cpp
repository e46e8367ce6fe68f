/*
 * Gets a running host going and keeps it ticking. Arming hands over the page and switches on the
 * watches, starting the timers sets the periods, and from then on each tick is routed by its id to
 * one handler. Text for the page passes through a single function that does nothing until a page
 * has been handed over.
 */
#include "wallpaper/host/host_session.hpp"

#include <fmt/format.h>

namespace calyvane::wallpaper {

HostSession::HostSession(Deps deps, HostOptions options, HostArea area)
    : deps_(std::move(deps)), options_(std::move(options)), area_(area) {}

void HostSession::post(std::string_view text) {
  // Best effort: a failed post is not repeated; each sender already
  // recorded what it sent.
  if (page_) page_->post_text(text);
}

void HostSession::arm_page_watches(HostPage& page, bool interactive) {
  // Only the pointer is kept, so the page must outlive every later post.
  page_ = &page;
  if (options_.settings_path) {
    settings_armed_ = true;
    had_file_ = false;
    last_modified_.reset();
    forced_pushes_ = 15;
    log("settings watch armed");
  }
  cursor_armed_ = true;
  log("cursor-parallax watch armed");
  heartbeat_armed_ = true;
  log("frame watchdog polling (inert until the first page heartbeat)");
  set_gesture_hook(interactive);
  fullscreen_armed_ = true;
  browser_pid_ = page.browser_pid();
  log("fullscreen watch armed");
}

void HostSession::start_timers() {
  auto& d = deps_.desktop;
  d.start_timer(kTimerReverify, 5000);
  d.start_timer(kTimerDiagDump, 3000);
  d.start_timer(kTimerTame, 1000);
  d.start_timer(kTimerSettings, 300);
  d.start_timer(kTimerFullscreen, 300);
  d.start_timer(kTimerCursor, 16);
  d.start_timer(kTimerHeartbeat, 2000);
  if (options_.ttl_secs != 0) {
    // The parsed limit is at most 3600 s, so the product of 3,600,000 ms fits 32 bits.
    d.start_timer(kTimerTtl, static_cast<std::uint32_t>(options_.ttl_secs * 1000));
    log(fmt::format("entering message loop (TTL ≈{}s)", options_.ttl_secs));
  } else {
    log("entering message loop (no TTL — supervised lifecycle)");
  }
}

void HostSession::on_timer(int id) {
  switch (id) {
    case kTimerTtl:
      deps_.desktop.quit();
      break;
    case kTimerDiagDump:
      // Without diag there are 13 dumps, labelled t+3s to t+39s, and the next tick stops the
      // timer. The label's factor 3 has to match the 3000 ms period.
      if (dump_ticks_ < 13 || deps_.diag) {
        const auto label = fmt::format("t+{}s", dump_ticks_ * 3 + 3);
        ++dump_ticks_;
        deps_.desktop.dump_zorder();
        deps_.desktop.probe_desktop_input(label);
      } else {
        deps_.desktop.stop_timer(kTimerDiagDump);
      }
      break;
    case kTimerTame:
      deps_.desktop.tame_browser_windows();
      // Stopping at the maximum keeps the count from wrapping round and reaching 10 a second time.
      if (tame_ticks_ != UINT32_MAX) ++tame_ticks_;
      // After ten ticks at one second the same timer id is started again with a 5 second period.
      if (tame_ticks_ == 10) deps_.desktop.start_timer(kTimerTame, 5000);
      break;
    case kTimerSettings:
      settings_tick();
      break;
    case kTimerFullscreen:
      update_pause_state();
      break;
    case kTimerCursor:
      poll_cursor_and_gestures();
      break;
    case kTimerHeartbeat:
      check_heartbeat();
      break;
    default:
      if (deps_.diag) log(fmt::format("WM_TIMER: ignoring unknown id {}", id));
  }
}

}  // namespace calyvane::wallpaper
