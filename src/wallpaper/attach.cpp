/*
 * Brings the wallpaper back after a display change, first the hosts and then the video player. The
 * player's record is taken out of the shared state under its lock, worked on without the lock, and
 * put back only if launch_generation has not moved meanwhile. A record that lost that race is
 * released instead, so a newer launch or a stop wins.
 */
#include "wallpaper/attach.hpp"

#include <fmt/format.h>

#include "logging/log.hpp"
#include "services/mpv/mpv_channel.hpp"
#include "services/mpv/mpv_launch.hpp"
#include "services/mpv/mpv_state.hpp"
#include "services/pause_reasons.hpp"

namespace calyvane::wallpaper {

namespace {

constexpr std::string_view kAttachLog = kAttachTarget;

// Discards a record: its channel closes and its process ends.
void release(mpv::MpvState& player, std::unique_ptr<mpv::MpvProcess> record) {
  // The pid is copied first because the record no longer exists when the window side is told that
  // the player is gone.
  if (!record) return;
  const auto pid = record->pid;
  mpv::release_mpv_process(*record);
  record.reset();
  player.windows->player_gone(pid);
}

// Puts the record back unless a newer launch or a stop took over meanwhile;
// answers whether it went back.
bool put_back(mpv::MpvState& player, std::uint64_t generation, std::unique_ptr<mpv::MpvProcess>& record) {
  // The displaced record is only moved out under the lock and released after it, so ending a
  // process does not hold up other users of the state. On either outcome the caller's pointer is
  // empty afterwards.
  std::unique_ptr<mpv::MpvProcess> displaced;
  bool back = false;
  {
    std::lock_guard lock(player.mu);
    // Compared under the same lock that guards the exchange, so the check and the swap form one
    // step for other holders of the lock.
    if (player.launch_generation.load() == generation) {
      displaced = std::move(player.process);
      player.process = std::move(record);
      // A player started again while its record was out is published here.
      mpv::publish_installed_mpv_pid(player.process->pid, displaced ? displaced->pid : 0);
      back = true;
    }
  }
  release(player, std::move(displaced));
  if (!back) release(player, std::move(record));
  return back;
}

// Step 6: the window embedded again, or the player started again.
Result<void> reattach_player(mpv::MpvState& player, win::Hwnd target, mpv::MpvProcess& record) {
  // Embedding the living window is tried first because it keeps playback running; a restart needs
  // a known source.
  if (auto window = player.windows->find_window(record.pid)) return player.windows->embed(target, *window);
  if (!record.source) return fail_message("MPV window not found and no video path to re-launch");

  log::warnf(mpv::kLogTarget, "🔁 MPV window gone after display change; re-launching {}", *record.source);
  mpv::MpvLaunchRequest request;
  request.embed_target = target;
  request.source = *record.source;
  request.headers = record.headers;
  request.referer = record.referer;
  request.audio_url = record.audio_url;
  // Read before stop_mpv and launch_mpv work on the record, so a paused video can be paused again
  // after the restart.
  const bool was_paused = record.paused;
  mpv::stop_mpv(record);
  auto launched = mpv::launch_mpv(request, record, mpv::LaunchEnv{*player.windows, player.profile, *player.clock, player.windows});
  if (launched) {
    if (was_paused) return mpv::pause_mpv(record);
    return {};
  }
  log::warnf(mpv::kLogTarget, "reembed relaunch failed ({}); killing any half-started MPV", launched.error().text());
  if (record.child) {
    // Ends what the failed launch may have left running, with a bounded wait of two seconds. The
    // pid is withdrawn before it is zeroed. Without child and source the record is inert, and the
    // next display change puts it back untouched.
    record.child->kill_group();
    (void)record.child->wait(std::chrono::seconds(2));
    record.child.reset();
  }
  record.pipe.reset();
  mpv::clear_current_mpv_pid(record.pid);
  record.pid = 0;
  record.source.reset();
  return launched;
}

}  // namespace

void reposition_wallpaper(const RepositionDeps& deps) {
  log::info(kAttachLog, "Repositioning wallpaper (display change)");
  // The hosts are handled before the early returns below, so they are reconciled even when there
  // is no player or no target window.
  if (deps.hosts) {
    const auto result = deps.hosts->reconcile_now();
    if (deps.emit_host_failed) deps.emit_host_failed(result);
  }

  if (!deps.player) return;
  auto& player = *deps.player;
  auto target = player.windows->default_target();
  if (!target || !*target) return;  // no wallpaper window behind the icons

  // Read before the record is taken, so a launch that starts in between already makes put_back
  // refuse.
  const std::uint64_t generation = player.launch_generation.load();
  std::unique_ptr<mpv::MpvProcess> record;
  {
    std::lock_guard lock(player.mu);
    record = std::move(player.process);
  }
  if (!record) return;

  // No process means nothing to embed or restart; the record just returns to its place.
  if (!record->child) {
    (void)put_back(player, generation, record);
    return;
  }

  if (auto r = reattach_player(player, **target, *record); !r) {
    log::warnf(kAttachLog, "MPV reembed after display change failed: {}", r.error().text());
  }

  // The record goes back even after a failed reattachment. When it is refused, someone else owns
  // the player and its pause state must be left alone.
  if (!put_back(player, generation, record)) return;
  // A restarted player may be running although a reason to pause still holds, so the pause is
  // applied again. With no reason left, the overlay mark is cleared.
  if (services::pause_reasons() != 0) {
    services::apply_fullscreen_video_pause(&player, true);
  } else {
    player.overlay_paused.store(false);
  }
}

}  // namespace calyvane::wallpaper
