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

struct LaunchEnv {
  platform::PlayerWindows& windows;
  const MpvProfile& profile;
  Clock& clock;  // the window wait's clock; the channel wait is real time
};

// Fills the record as it goes; on failure the record keeps what was filled.
// A failed embedding ends the player: a bare video window must not stay
// over the user's applications.
Result<void> launch_mpv(const MpvLaunchRequest& request, MpvProcess& record, const LaunchEnv& env);

}  // namespace calyvane::mpv
