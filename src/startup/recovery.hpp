#pragma once
// Setup step 2: how did the previous run end? After an unclean end the saved
// desktop wallpapers are put back; then the new session is marked as
// started (so this run counts as unclean until a clean shutdown is
// recorded) and the playback state of the previous run is cleared.
#include <cstdint>
#include <functional>

#include "core/error.hpp"
#include "settings/session_record.hpp"

namespace calyvane {

inline constexpr std::uint64_t kRapidRestartWindowMs = 3000;

struct RecoveryHooks {
  // Puts back the saved wallpapers of every monitor; true when all were.
  std::function<bool()> restore_wallpapers_from_settings;
  // Whether the restore left some monitors for a later retry.
  std::function<bool()> partial_restore_pending;
  // Milliseconds since the Unix epoch.
  std::function<std::uint64_t()> now_ms;
};

// The whole step, logged under STARTUP and APP, ending with
// "✅ [Step 2/7] Recovery complete (previous_clean_shutdown: {})".
void run_recovery_step(const RecoveryHooks& hooks);

// Marks the session as started, once per process. A record that cannot be
// read counts as an unclean end: `previousCleanShutdown` becomes false.
Result<void> mark_session_start(std::uint64_t now_ms);

// Removes `currentPlayingVideoId` and `currentVideoState` from `video`.
Result<void> reset_video_playback_state();

// Lets a test start a second session in the same process.
void reset_session_start_guard();

}  // namespace calyvane
