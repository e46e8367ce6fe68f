/*
 * Replays the user's last video wallpaper at start. restore_startup_video reads the mode and
 * settings, picks a source and hands it to a pool task; run_startup_video_restore then launches it
 * into the managed player. Both only log their failures, so a caller cannot learn the outcome from
 * them.
 */
#include "startup/wallpaper_restore.hpp"

#include "commands/app.hpp"
#include "commands/mpv.hpp"
#include "core/text_case.hpp"
#include "logging/log.hpp"
#include "services/mpv/mpv_state.hpp"
#include "services/video_state.hpp"
#include "settings/store_helpers.hpp"

namespace calyvane {

namespace {

constexpr std::string_view kWallpaperRestoreLog = "WALLPAPER_HOST";

// A store that does not open, a missing entry and a value of the wrong type all give the same
// answer: no saved path.
std::optional<std::string> last_local_path() {
  auto store = open_settings_store();
  if (!store) return std::nullopt;
  auto last = (*store)->get("lastLocalVideo");
  if (!last || !last->is_object()) return std::nullopt;
  auto path = last->find("localPath");
  if (path == last->end() || !path->is_string()) return std::nullopt;
  return path->get<std::string>();
}

}  // namespace

void restore_startup_video(shell::Shell& shell) {
  // An unreadable mode counts as "space", which ends the restore without a log line.
  const std::string mode = commands::read_app_mode().value_or("space");
  if (mode != "video" && mode != "local" && mode != "gif") return;
  const VideoSettings settings = read_video_settings(VideoSettings{}).value_or(VideoSettings{});
  if (!settings.autoplayLast) {
    log::info(kWallpaperRestoreLog, "startup video restore skipped: autoplayLast is off");
    return;
  }
  std::optional<std::string> source;
  if (mode == "video") {
    if (settings.lastVideo) source = settings.lastVideo->url;
  } else {
    // The "local" and "gif" modes share one saved entry, so the mode does not change which file is
    // replayed.
    source = last_local_path();
  }
  if (!source || trim_unicode(*source).empty()) {
    log::infof(kWallpaperRestoreLog, "startup video restore: no saved {} video to restore", mode);
    return;
  }
  log::infof(kWallpaperRestoreLog, "restoring {} wallpaper on startup: {}", mode, *source);
  // The task gets its own copy of the source because this function may return first. The shell is
  // held by reference and must outlive the task.
  shell.pools().spawn([&shell, source = *source] { run_startup_video_restore(shell, source); },
                      "startup video restore");
}

void run_startup_video_restore(shell::Shell& shell, const std::string& source) {
  auto player = shell.state().try_get<mpv::MpvState>();
  if (!player) {
    log::error(kWallpaperRestoreLog, "MpvState not managed — cannot restore video wallpaper");
    return;
  }
  auto video = shell.state().try_get<VideoState>();
  auto launched = commands::mpv_launch(*player, commands::product_video_launch_env(video.get()), source,
                                       std::nullopt, std::nullopt);
  if (!launched) log::errorf(kWallpaperRestoreLog, "startup video restore failed: {}", launched.error().text());
}

}  // namespace calyvane
