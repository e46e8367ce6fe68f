/*
 * Decides from the stored session record whether the last run ended cleanly, acts on the answer
 * and writes the record for the new run. run_recovery_step reads the record first, has the
 * wallpapers restored after an unclean end, and only then calls mark_session_start, which
 * overwrites the flag that the decision rests on. The record in the settings store carries the
 * state from run to run, while a flag under a mutex limits the marking to one success per process
 * until it is reset. Store failures are logged and the step goes on.
 */
#include "startup/recovery.hpp"

#include <chrono>
#include <mutex>

#include <fmt/format.h>

#include "logging/log.hpp"
#include "settings/store_helpers.hpp"

namespace calyvane {

namespace {

std::mutex g_session_mutex;
bool g_session_started = false;

// The record as the session start sees it: absent -> the default (a clean
// previous run); present but unreadable -> an unclean previous run.
SessionInfo session_for_start(const SettingsStore& store) {
  auto value = store.get(kSessionKey);
  if (!value) return SessionInfo{};
  auto read = json_read::read<SessionInfo>(*value);
  if (read) return *read;
  SessionInfo unclean;
  unclean.cleanShutdown = false;
  return unclean;
}

}  // namespace

void reset_session_start_guard() {
  std::lock_guard lock(g_session_mutex);
  g_session_started = false;
}

Result<void> mark_session_start(std::uint64_t now_ms) {
  log::info("APP", "SESSION: mark_session_start() called");
  std::lock_guard lock(g_session_mutex);
  // A second marking would read the false that the first one stored and copy it into
  // previousCleanShutdown, turning a clean previous end into an unclean one.
  if (g_session_started) {
    log::info("APP", "SESSION: already started this process, skipping");
    return {};
  }
  auto store = open_settings_store();
  if (!store) return fail_message("Failed to open store: " + store.error().text());
  SessionInfo s = session_for_start(**store);
  log::infof("APP", "SESSION: loaded: clean_shutdown={}, previous={}", s.cleanShutdown, s.previousCleanShutdown);
  // The old flag moves over before it is overwritten: a stored clean=true, previous=false is saved
  // as clean=false, previous=true.
  s.previousCleanShutdown = s.cleanShutdown;
  s.cleanShutdown = false;
  s.lastStartTime = now_ms;
  nlohmann::json j;
  to_json(j, s);
  if (auto r = (*store)->set(kSessionKey, std::move(j)); !r) {
    return fail_message("Failed to save store: " + r.error().text());
  }
  // Set only after the save succeeded, so a call that failed can be repeated.
  g_session_started = true;
  log::infof("APP", "SESSION: started, previous_clean_shutdown={}", s.previousCleanShutdown);
  return {};
}

Result<void> reset_video_playback_state() {
  auto store = open_settings_store();
  if (!store) return fail_message("Failed to open store: " + store.error().text());
  auto value = (*store)->get("video");
  // An absent or non-object value becomes an empty object, because erasing a key from any other
  // JSON type throws. The other keys of the object are written back unchanged.
  nlohmann::json video = value && value->is_object() ? *value : nlohmann::json::object();
  video.erase("currentPlayingVideoId");
  video.erase("currentVideoState");
  if (auto r = (*store)->set("video", std::move(video)); !r) {
    return fail_message("Failed to save store: " + r.error().text());
  }
  return {};
}

void run_recovery_step(const RecoveryHooks& hooks) {
  constexpr std::string_view kTarget = "STARTUP";
  const auto now = hooks.now_ms ? hooks.now_ms : unix_time_ms;

  auto read = read_session_info();
  SessionInfo info;
  if (!read) {
    log::warnf(kTarget, "SESSION: store unreadable ({}); treating as UNCLEAN and re-marking", read.error().text());
    // These values steer only the branch and the log below; mark_session_start reads the store
    // again for itself.
    info.cleanShutdown = false;
    info.previousCleanShutdown = true;
  } else {
    info = *read;
  }
  log::infof(kTarget, "SESSION: Read from store: clean_shutdown={}, previous={}, last_shutdown={}",
             info.cleanShutdown, info.previousCleanShutdown, info.lastShutdownTime);

  if (info.cleanShutdown) {
    const std::uint64_t t = now();
    // A clock set back makes the difference negative: it counts as 0.
    const std::uint64_t since = t > info.lastShutdownTime ? t - info.lastShutdownTime : 0;
    // Only the log differs between the two cases. A shutdown at 10000 and a start at 12500 give
    // 2500, a rapid restart; a difference of exactly 3000 is a normal start, and so is a recorded
    // time of 0.
    if (info.lastShutdownTime != 0 && since < kRapidRestartWindowMs) {
      log::info(kTarget, "SESSION: Detected rapid restart");
    } else {
      log::info(kTarget, "SESSION: Normal startup");
    }
  } else {
    log::info(kTarget, "SESSION: Detected unclean shutdown - restoring wallpapers");
    // An unset hook counts as false, and partial_restore_pending is asked only when the restore
    // did not report full success.
    const bool all = hooks.restore_wallpapers_from_settings && hooks.restore_wallpapers_from_settings();
    if (all) {
      log::info(kTarget, "✅ Wallpapers restored from crash recovery on all monitors");
    } else if (hooks.partial_restore_pending && hooks.partial_restore_pending()) {
      log::warn(kTarget, "Partial crash-recovery restore; saved wallpapers kept for retry");
    } else {
      log::info(kTarget, "No saved wallpapers to restore (or already restored)");
    }
  }

  if (auto r = mark_session_start(now()); !r) {
    log::errorf(kTarget, "SESSION: mark_session_start FAILED ({}); next shutdown may be misclassified as clean",
                r.error().text());
  }
  if (auto r = reset_video_playback_state(); !r) {
    log::errorf(kTarget, "Warning: Failed to reset video playback state: {}", r.error().text());
  }
  auto after = read_session_info();
  const bool previous = after ? after->previousCleanShutdown : SessionInfo{}.previousCleanShutdown;
  log::infof(kTarget, "✅ [Step 2/7] Recovery complete (previous_clean_shutdown: {})", previous);
}

}  // namespace calyvane
