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

  // Held only on pool threads, for short take, install and inspect steps:
  // never while waiting on the player's channel (each exchange has a channel
  // of its own to wait on, with a deadline) and never across a launch.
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

// Takes a new launch generation: from now on a launch holding an older one
// will not install its player. A launch that does slow work before it starts
// the player (resolving a page) takes its generation first, so that a stop,
// a switch to the space scene or a newer launch during that work wins.
std::uint64_t begin_mpv_launch(MpvState& state);

// Stops the installed player, launches the new one without holding the
// lock, and installs it unless a newer launch or a stop came in meanwhile (then
// the new player is stopped and the launch answers success). With a
// generation from begin_mpv_launch, a launch already overtaken leaves the
// installed player alone and starts nothing.
Result<void> replace_mpv_instance(MpvState& state, const MpvLaunchRequest& request);
Result<void> replace_mpv_instance(MpvState& state, const MpvLaunchRequest& request, std::uint64_t generation);

// One control command to the installed player: answers false when no started
// player is installed (nothing sent). The channel is used outside the lock;
// `wanted` (under the lock, before) may decline the command (false, nothing
// sent); `on_success` (under the lock, after) runs only when the line went
// out and the same player is still installed. Fails with the channel's
// errors: the player has exited, has no channel, or the line could not go
// out in time.
Result<bool> control_player(MpvState& state, std::string_view line,
                            const std::function<void(MpvProcess&)>& on_success = {},
                            const std::function<bool(const MpvProcess&)>& wanted = {});

// The playback poll's view of the installed player.
struct PlaybackProbe {
  bool running = false;
  bool paused = false;
  std::optional<double> position;
  std::optional<double> duration;
  bool ended = false;
};
// The three property queries share one deadline (the state's playback
// limit) and run outside the lock; a player that exited is noticed here and
// its child dropped. Never fails; when the limit passes before all three
// are answered, none is reported.
PlaybackProbe probe_playback(MpvState& state);

// Every path that stops the player for good (the stop command, the switch to
// the space mode, the shutdown): advances the launch generation so that a
// launch in flight cannot install its player afterwards, then stops and
// removes the installed one. False when no player was installed.
bool stop_and_remove_player(MpvState& state);

}  // namespace calyvane::mpv
