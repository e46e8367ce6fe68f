/*
 * Swaps the running wallpaper hosts for still pictures while a fullscreen application covers the
 * desktop, and back again. freeze_and_unload waits for the pictures, places them and then ends the
 * hosts through its callback, asking twice whether the covering application still calls for it.
 * The two host functions act only when the supervisor's unloaded state differs from the wanted
 * one, so repeated calls do nothing.
 */
#include "wallpaper/freeze_unload.hpp"

#include <fmt/format.h>

#include "logging/log.hpp"

namespace calyvane::wallpaper {

namespace {
constexpr std::string_view kFullscreenTarget = "FULLSCREEN";
constexpr std::string_view kHostTarget = "WALLPAPER_HOST";

bool still_unloads(const FreezeUnloadEnv& env, const std::string& policy) {
  auto kind = env.detect();
  return kind && should_unload_for(*kind, policy);
}
}  // namespace

// Blocks its thread through several waits. The pictures are not requested here, so
// request_freeze_frame has to come first.
void freeze_and_unload(const FreezeUnloadEnv& env, const std::string& policy) {
  Clock& clock = *env.clock;
  clock.sleep_for(kFreezeInitialWait);
  if (!still_unloads(env, policy)) {
    log::debugf(kFullscreenTarget, "Unload skipped — fullscreen went away within {}s",
                std::chrono::duration_cast<std::chrono::seconds>(kFreezeInitialWait).count());
    // Pages may already have written pictures during the wait, and these are not needed any more.
    clear_freeze_folder(env.frames.folder);
    return;
  }
  const auto deadline = clock.now() + kFreezeFrameDeadline;
  std::vector<std::filesystem::path> frames;
  while (true) {
    if (!collect_png_files(env.frames.folder, true).empty()) {
      // The first file with content only shows that capturing has begun. The pause gives the other
      // pages time, and the second listing then takes every .png file.
      clock.sleep_for(kFreezeSettleWait);
      frames = collect_png_files(env.frames.folder, false);
      break;
    }
    // Checked after the folder, so a picture that is already there counts even at the deadline.
    if (clock.now() >= deadline) break;
    clock.sleep_for(kFreezeFramePoll);
  }
  // Missing frames do not cancel the unload; the hosts are still ended below if the application is
  // there.
  if (frames.empty()) {
    log::warnf(kWallpaperTarget, "стоп-кадр: страница не отдала кадр за {}s. — стол остаётся как есть",
               std::chrono::duration_cast<std::chrono::seconds>(kFreezeFrameDeadline).count());
  } else if (env.frames.wallpapers && place_freeze_frames(*env.frames.wallpapers, frames)) {
    set_freeze_frame_active(env.frames, true);
    log::infof(kWallpaperTarget, "стоп-кадр положен на стол ({} шт.)", frames.size());
  }
  if (still_unloads(env, policy)) {
    if (env.unload_hosts) env.unload_hosts();
    return;
  }
  log::debug(kFullscreenTarget, "Unload skipped — fullscreen ended while the frame was being frozen");
  // Also runs when nothing was placed, since it empties the folder too.
  lift_freeze_frame(env.frames);
}

void unload_hosts_for_fullscreen(WallpaperHost& hosts, const std::function<void(const HostPassResult&)>& on_pass) {
  // Taken before the pass so that the log can give the number of hosts that were running.
  const auto before = hosts.snapshot();
  if (before.unloaded) return;
  const auto result = hosts.set_unloaded(true);
  if (!before.hosts.empty()) {
    log::infof(kHostTarget, "wallpaper-host unloaded for a fullscreen app ({} host(s))", before.hosts.size());
  }
  if (on_pass) on_pass(result);
}

void reload_hosts_after_fullscreen(WallpaperHost& hosts, const std::function<void(const HostPassResult&)>& on_pass,
                                   const FreezeFrames& frames) {
  if (!hosts.snapshot().unloaded) return;
  log::info(kHostTarget, "wallpaper-host reloading after the fullscreen app exited");
  const auto result = hosts.set_unloaded(false);
  if (on_pass) on_pass(result);
  // The lift comes last, so the frames stay on the desktop until the call that reloads the hosts
  // has returned.
  lift_freeze_frame(frames);
}

}  // namespace calyvane::wallpaper
