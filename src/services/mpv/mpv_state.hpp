#pragma once
// The single installed player, the launch generation that lets a newer
// launch or a stop overtake a launch in flight, and the one way a new player
// gets installed (replace_mpv_instance).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "platform/clock.hpp"
#include "platform/player_windows.hpp"
#include "services/mpv/mpv_args.hpp"
#include "services/mpv/mpv_process.hpp"

namespace calyvane::mpv {

struct MpvState {
  static constexpr std::string_view kManagedStateName = "MpvState";

  explicit MpvState(std::shared_ptr<platform::PlayerWindows> windows, MpvProfile profile = native_mpv_profile(),
                    Clock* clock = &calyvane::steady_clock())
      : windows(std::move(windows)), profile(std::move(profile)), clock(clock) {}

  // Held only on pool threads, for short take, install and command steps
  // and for the record's own pipe and process waits.
  std::mutex mu;
  std::unique_ptr<MpvProcess> process;

  std::atomic<std::uint64_t> launch_generation{0};
  std::atomic<win::Hwnd> cached_embed_hwnd{0};
  // The player was paused for a pause reason rather than by the user.
  std::atomic<bool> overlay_paused{false};
  // Whether any pause reason is active; set by the pause policy (unset: none).
  std::function<bool()> pause_reasons_active;

  // The playback poll's overall limit for its three queries.
  std::chrono::milliseconds playback_limit{300};

  const std::shared_ptr<platform::PlayerWindows> windows;
  const MpvProfile profile;
  Clock* const clock;  // the window wait's clock
};

// The control endpoint name of launch `index` for this process:
// "mpv-calyvane-<pid>-<index>" in the private folder.
Result<std::string> mpv_pipe_name(std::uint64_t index);
// The next launch index (0, 1, 2, ... within one run).
std::uint64_t next_launch_index();

// Stops the installed player, launches the new one without holding the
// lock, and installs it unless a newer launch or a stop came in meanwhile (then
// the new player is stopped and the launch answers success).
Result<void> replace_mpv_instance(MpvState& state, const MpvLaunchRequest& request);

// Every path that stops the player for good (the stop command, the switch to
// the space mode, the shutdown): advances the launch generation so that a
// launch in flight cannot install its player afterwards, then stops and
// removes the installed one. False when no player was installed.
bool stop_and_remove_player(MpvState& state);

}  // namespace calyvane::mpv
