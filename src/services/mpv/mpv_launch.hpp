#pragma once
// Starting one player process: its fixed command line, the log readers of
// its output, the window wait and embedding, and the control channel.
#include "core/error.hpp"
#include "platform/clock.hpp"
#include "platform/player_windows.hpp"
#include "services/mpv/mpv_args.hpp"
#include "services/mpv/mpv_process.hpp"

namespace calyvane::mpv {

inline constexpr Clock::Duration kWindowWaitLimit{5000};
inline constexpr Clock::Duration kWindowWaitStep{100};
inline constexpr std::chrono::milliseconds kPipeWaitLimit{5000};
inline constexpr std::chrono::milliseconds kPipeWaitStep{50};
// How long the player may take, once its channel is up, to bring its video
// output up; a player that ends within it has failed to start.
inline constexpr std::chrono::milliseconds kVideoOutputWaitLimit{5000};
inline constexpr std::chrono::milliseconds kVideoOutputWaitStep{50};

struct LaunchEnv {
  platform::PlayerWindows& windows;
  const MpvProfile& profile;
  Clock& clock;  // the window wait's clock; the channel wait is real time
  // The windows again, for the watch that takes the player's window and
  // socket file away when the player ends by itself (none: no such watch).
  std::weak_ptr<platform::PlayerWindows> windows_owner = {};
};

// Fills the record as it goes; on failure the record keeps what was filled.
// A failed embedding ends the player: a bare video window must not stay
// over the user's applications. The launch succeeds only once the player's
// video output is up: a player that ends before (a display it cannot draw
// on) is a failed launch, whose message
// carries the player's own last complaints.
Result<void> launch_mpv(const MpvLaunchRequest& request, MpvProcess& record, const LaunchEnv& env);

}  // namespace calyvane::mpv
