// The timer handlers: settings pushes, the pause check and the frame watchdog.
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/utf8.hpp"
#include "platform/files.hpp"
#include "wallpaper/host/host_exit.hpp"
#include "wallpaper/host/host_session.hpp"

namespace calyvane::wallpaper {

namespace fs = std::filesystem;

namespace {

// The part of the settings file the page needs: its scene, and nothing
// else (keys, paths and library entries stay with the application).
std::string page_settings_text(const nlohmann::json& root) {
  nlohmann::json out = nlohmann::json::object();
  if (root.is_object()) {
    if (auto scene = root.find("scene"); scene != root.end()) out["scene"] = *scene;
  }
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

void HostSession::settings_tick() {
  if (!settings_armed_) return;
  const bool boot = booting_settings_.exchange(false);
  if (boot) forced_pushes_ = 15;
  std::error_code ec;
  const fs::path path = *options_.settings_path;
  const auto modified = fs::last_write_time(path, ec);
  const bool exists = !ec;
  bool changed = false;
  if (had_file_ && exists) {
    changed = !last_modified_ || modified != *last_modified_;
  } else {
    changed = had_file_ != exists;
  }
  if (!(boot || forced_pushes_ > 0 || changed)) return;
  auto text = platform::read_whole_file(path);
  if (!text || !utf8::is_valid(*text)) return;
  auto root = nlohmann::json::parse(*text, nullptr, false);
  if (root.is_discarded()) return;
  bool parallax = true, cover = true, user_paused = false, interactive = true;
  if (root.is_object()) {
    auto scene = root.find("scene");
    if (scene != root.end() && scene->is_object()) {
      if (auto v = scene->find("parallax"); v != scene->end() && v->is_boolean()) parallax = v->get<bool>();
      if (auto v = scene->find("pausePolicy"); v != scene->end() && v->is_string()) cover = v->get<std::string>() != "keep";
      if (auto v = scene->find("userPaused"); v != scene->end() && v->is_boolean()) user_paused = v->get<bool>();
      if (auto v = scene->find("interactive"); v != scene->end() && v->is_boolean()) interactive = v->get<bool>();
    }
  }
  parallax_on_ = parallax;
  cover_pauses_ = cover;
  user_paused_ = user_paused;
  set_gesture_hook(interactive);
  post(page_settings_text(root));
  if (changed) log("settings pushed to wallpaper (store change)");
  had_file_ = exists;
  if (exists) last_modified_ = modified;
  if (forced_pushes_ > 0) --forced_pushes_;
}

void HostSession::update_pause_state() {
  if (!fullscreen_armed_) return;
  std::optional<win::Rect> scope;
  if (area_.width >= 1 && area_.height >= 1) {
    scope = win::Rect{area_.x, area_.y, area_.x + area_.width, area_.y + area_.height};
  }
  const FullscreenAnswer raw = deps_.desktop.covered(scope);
  const bool held = hold_.update(raw.found);
  const bool unusable = monitor_off_ || session_locked_;
  const bool decision = user_paused_ || unusable || (held && cover_pauses_);
  if (unusable != last_hidden_) {
    last_hidden_ = unusable;
    if (page_) page_->set_visible(!unusable);
  }
  const bool raw_changed = raw.found != last_raw_;
  last_raw_ = raw.found;
  const bool boot = booting_pause_.exchange(false);
  if (boot || raw_changed || decision != last_paused_) {
    const ForegroundInfo fg = deps_.desktop.foreground();
    log(fmt::format("fs-diag: pause={} is_fs={} raw={} type={} cover_pauses={} display_off={} locked={} reapply={} "
                    "fg=0x{:x} fg_class={}",
                    decision, held, raw.found, fullscreen_kind_name(raw.kind), cover_pauses_, monitor_off_,
                    session_locked_, boot, fg.handle, fg.class_name.substr(0, 128)));
  }
  if (boot || decision != last_paused_) {
    last_paused_ = decision;
    host_paused_ = decision;
    post(decision ? "__calyvane:pause" : "__calyvane:resume");
    if (browser_pid_ != 0) {
      if (auto error = deps_.desktop.throttle_browser(browser_pid_, decision)) log(*error);
    }
    log(decision ? "wallpaper paused (fullscreen / monitor-off / locked)" : "wallpaper resumed (visible again)");
  }
}

void HostSession::check_heartbeat() {
  if (!heartbeat_armed_) return;
  const std::uint64_t count = page_beat_count_.load();
  const bool boot = booting_watchdog_.exchange(false);
  const auto now = deps_.clock.now();
  const auto beats_seen = [&](std::uint64_t seen) {
    const bool first = !last_beat_;
    seen_count_ = seen;
    last_beat_ = now;
    reload_at_.reset();
    booting_ = false;
    if (first) log("frame watchdog ARMED (first page signal received)");
  };
  if (boot) {
    // Judged in the order they arrived: beats sent before the boot
    // announcement are the last frames of the page it replaces (a new seed,
    // engine or quality reloads the page straight after a drawn frame). They
    // are signs of life, but not the new page's first frame.
    if (const std::uint64_t before = beats_before_boot_.load(); before != seen_count_) beats_seen(before);
    const bool ignored = !last_beat_ || booting_;
    if (!ignored) {
      last_beat_ = now;
      booting_ = true;
    }
    log(fmt::format("frame watchdog: page reports boot — {}s to the first frame{}", kBootTimeout.count(),
                    ignored ? " (window already open; deadline NOT extended)" : ""));
  }
  if (count != seen_count_) {
    beats_seen(count);
    return;
  }
  if (!last_beat_) return;
  if (host_paused_) {
    last_beat_ = now;
    return;
  }
  // The watchdog's own reload is a boot: the page it loads has the boot
  // window even when its announcement cannot get through yet (the old page
  // still busy in the frame that outlasted the silence limit).
  const auto limit = booting_ || reload_at_ ? kBootTimeout : kHeartbeatTimeout;
  using std::chrono::duration_cast;
  using std::chrono::seconds;
  if (duration_cast<seconds>(now - *last_beat_) < limit) return;
  if (!reload_at_) {
    reload_at_ = now;
    last_beat_ = now;
    log(fmt::format("frame watchdog: no page heartbeat for {}s — reloading the wallpaper page", limit.count()));
    if (page_) {
      if (auto error = page_->reload()) log(fmt::format("frame watchdog: Reload failed: {}", *error));
    }
    return;
  }
  if (duration_cast<seconds>(now - *reload_at_) >= limit) {
    log(fmt::format("FATAL: page still silent {}s after the watchdog reload (dead picture, live process); exiting {} "
                    "so the supervisor respawns",
                    limit.count(), kHostExitSetupFailed));
    deps_.desktop.exit_process(kHostExitSetupFailed);
  }
}

}  // namespace calyvane::wallpaper
