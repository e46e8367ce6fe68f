#pragma once
// Why the wallpaper stands still: one process-wide set of reasons (an
// application covers the desktop, the display is off, the session is
// locked, the user paused), and the video player paused exactly while the
// set is not empty. The space scene is not paused from here: each host
// decides that itself from the settings file.
//
// The player is paused for a reason only when it is playing: a player the
// user paused stays paused, and is not resumed when the reasons go
// (`overlay_paused` in MpvState marks a pause made here).
#include <cstdint>
#include <string_view>

namespace calyvane::shell {
class Shell;
}
namespace calyvane::mpv {
struct MpvState;
}

namespace calyvane::services {

inline constexpr std::uint32_t kPauseCovered = 1;     // a covering application, when the policy pauses
inline constexpr std::uint32_t kPauseDisplayOff = 2;  // the console display is off
inline constexpr std::uint32_t kPauseLocked = 4;      // the session is locked
inline constexpr std::uint32_t kPauseUser = 8;        // the user's pause (tray)

inline constexpr std::string_view kPauseTarget = "FULLSCREEN";

// The current set.
std::uint32_t pause_reasons();

// Adds (active) or removes one reason atomically; answers the set before.
std::uint32_t change_pause_reason(std::uint32_t reason, bool active);

// Flips one reason in one step; answers whether it is now in the set.
bool toggle_pause_reason(std::uint32_t reason);

// Whether a covering application pauses the wallpaper: false only when
// `scene.pausePolicy` is exactly "keep"; true for anything else, and when
// the store cannot be opened. Read again at every use.
bool read_cover_pauses();

// Adds or removes one reason and, when the set changed, pauses the player
// (set not empty) or resumes what a reason paused (set empty). A covering
// application (1) under the "keep" policy changes nothing at all.
void set_pause_reason(shell::Shell& shell, std::uint32_t reason, bool active);
void set_pause_reason(mpv::MpvState* player, std::uint32_t reason, bool active);

// Pauses a playing player for a reason, or resumes one a reason paused.
void apply_fullscreen_video_pause(shell::Shell& shell, bool pause);
void apply_fullscreen_video_pause(mpv::MpvState* player, bool pause);

// Setup, end of step 3: `scene.userPaused` true restores the user's pause.
void restore_user_pause();

// Wires the player's "a reason holds" question to this set (a new or
// re-launched player starts paused while it is not empty).
void connect_player_to_pause_reasons(mpv::MpvState& player);

}  // namespace calyvane::services
