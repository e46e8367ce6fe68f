/*
 * Owns the life of the one installed player: replacing, commanding, polling and stopping it, plus
 * the published process id. A launch or stop advances the generation counter, and a launch may
 * install its player only while its own number is still current. The mutex guards the installed
 * record for short steps, while stopping, launching and pipe traffic happen outside it. Code that
 * has let go of the lock therefore checks again, by generation or by channel, before it touches
 * the record.
 */
#include "services/mpv/mpv_state.hpp"

#include <fmt/format.h>

#include <utility>

#include "logging/log.hpp"
#include "platform/files.hpp"
#include "services/mpv/mpv_channel.hpp"
#include "services/mpv/mpv_launch.hpp"
#include "services/mpv/player_process_id.hpp"

namespace calyvane::mpv {

std::uint32_t current_mpv_pid() { return player_process_id().load(); }

std::uint32_t exchange_current_mpv_pid(std::uint32_t pid) { return player_process_id().exchange(pid); }

void publish_installed_mpv_pid(std::uint32_t pid, std::uint32_t displaced) {
  if (pid == 0) return;
  // Replacing 100 by 200 is silent when 100 is passed as displaced; with displaced left at 0 it is
  // logged.
  if (auto old = exchange_current_mpv_pid(pid); old != 0 && old != pid && old != displaced) {
    log::warnf(kLogTarget, "PID transition: {} -> {} (previous pid was never cleared)", old, pid);
  }
}

void clear_current_mpv_pid(std::uint32_t pid) {
  if (pid == 0) return;
  // A failed compare-exchange overwrites its expected value, so a copy is used and the log line
  // below still has the caller's id.
  std::uint32_t expected = pid;
  player_process_id().compare_exchange_strong(expected, 0);
  log::debugf(kLogTarget, "Cleared MPV PID {} (current: {})", pid, player_process_id().load());
}

// A fresh number per launch gives each player its own endpoint name, so late cleanup of an old
// player's endpoint cannot remove a newer one's.
std::uint64_t next_launch_index() {
  static std::atomic<std::uint64_t> index{0};
  return index.fetch_add(1);
}

Result<std::string> mpv_pipe_name(std::uint64_t index) {
  auto path = platform::ipc_endpoint_path(fmt::format("mpv-calyvane-{}-{}", platform::current_process_id(), index));
  if (!path) return fail_message(path.error());
  return *path;
}

namespace {

// Accepts null, so callers can pass a displaced record without testing it. The id is copied first
// because the window cleanup comes after the record is destroyed.
void stop_and_release(MpvState& state, std::unique_ptr<MpvProcess> record) {
  if (!record) return;
  const auto pid = record->pid;
  if (record->child) stop_mpv(*record);
  release_mpv_process(*record);
  record.reset();
  state.windows->player_gone(pid);
}

}  // namespace

// Answers the advanced value: from 4 it hands out 5, and once another caller gets 6, the holder of
// 5 is outdated.
std::uint64_t begin_mpv_launch(MpvState& state) { return ++state.launch_generation; }

Result<void> replace_mpv_instance(MpvState& state, const MpvLaunchRequest& request) {
  return replace_mpv_instance(state, request, begin_mpv_launch(state));
}

Result<void> replace_mpv_instance(MpvState& state, const MpvLaunchRequest& request, std::uint64_t generation) {
  // An early exit that spares the installed player. It cannot replace the comparison under the
  // lock further down, since the number may still change during the launch.
  if (state.launch_generation.load() != generation) {
    // A stop, a switch to the space scene or a newer launch came in while
    // this launch was still resolving its source: it starts nothing.
    log::info(kLogTarget, "launch superseded by a newer request before it started");
    return {};
  }

  std::unique_ptr<MpvProcess> old;
  {
    std::lock_guard lock(state.mu);
    // Moving the record out under the lock makes this call its sole owner, so the stop can take
    // its time without blocking other users of the state.
    old = std::move(state.process);
  }
  if (old) {
    if (old->child) log::info(kLogTarget, "⏹️  Stopping existing MPV instance");
    stop_and_release(state, std::move(old));
  }

  auto record = std::make_unique<MpvProcess>();
  CALYVANE_TRY(record->pipe_name, mpv_pipe_name(next_launch_index()));
  // The result is held back rather than returned at once: a failed launch's record still goes
  // through the install step, and its error is answered at the end.
  auto launched =
      launch_mpv(request, *record, LaunchEnv{*state.windows, state.profile, *state.clock, state.windows});

  std::unique_ptr<MpvProcess> displaced;
  bool installed = false;
  {
    // The generation is compared under the lock: a stop advances it before it
    // locks, so either it sees this player installed or this launch sees the
    // stop; of two launches the older one always loses.
    std::lock_guard lock(state.mu);
    if (state.launch_generation.load() == generation) {
      displaced = std::move(state.process);
      state.process = std::move(record);
      publish_installed_mpv_pid(state.process->pid, displaced ? displaced->pid : 0);
      installed = true;
    }
  }
  if (!installed) {
    log::info(kLogTarget, "launch superseded by a newer request - stopping the orphan");
    stop_and_release(state, std::move(record));
    return {};
  }
  stop_and_release(state, std::move(displaced));

  // The new player starts unpaused, so a pause reason that is already active has to be applied to
  // it. The generation test declines the command if a newer launch or a stop has come in since.
  if (state.pause_reasons_active && state.pause_reasons_active()) {
    auto paused = control_player(
        state, pause_line(true),
        [&state](MpvProcess& p) {
          p.paused = true;
          state.overlay_paused.store(true);
        },
        [&state, generation](const MpvProcess&) { return state.launch_generation.load() == generation; });
    if (!paused) log::debugf(kLogTarget, "MPV pause failed: {}", paused.error().text());
  } else {
    state.overlay_paused.store(false);
  }
  return launched;
}

Result<bool> control_player(MpvState& state, std::string_view line, const std::function<void(MpvProcess&)>& on_success,
                            const std::function<bool(const MpvProcess&)>& wanted) {
  std::shared_ptr<MpvChannel> channel;
  {
    std::lock_guard lock(state.mu);
    if (!state.process || !state.process->child) {
      log::debug(kLogTarget, "MPV control ignored: no active player");
      return false;
    }
    MpvProcess& p = *state.process;
    if (wanted && !wanted(p)) return false;
    log::debugf(kLogTarget, "📤 Sending command: {}", line);
    if (auto st = p.child->try_wait()) {
      log::errorf(kLogTarget, "❌ MPV process has exited: {}", describe_exit(*st));
      return fail_message(fmt::format("MPV process has exited with status: {}", describe_exit(*st)));
    }
    if (!p.pipe || !p.pipe->is_open()) return fail_message("Not connected to MPV pipe. Is MPV running?");
    // The shared pointer keeps the channel alive during the write even if the record is replaced
    // or destroyed meanwhile.
    channel = p.pipe;
  }
  CALYVANE_TRY_VOID(send_on_channel(*channel, line, std::chrono::steady_clock::now() + kCommandWriteLimit));
  if (on_success) {
    std::lock_guard lock(state.mu);
    // The channel we hold cannot be another player's: it identifies the
    // record even when the record was replaced meanwhile.
    if (state.process && state.process->pipe == channel) on_success(*state.process);
  }
  return true;
}

PlaybackProbe probe_playback(MpvState& state) {
  PlaybackProbe out;
  std::shared_ptr<MpvChannel> channel;
  std::uint32_t gone_pid = 0;
  std::string gone_endpoint;
  {
    std::lock_guard lock(state.mu);
    if (!state.process || !state.process->child) return out;
    MpvProcess& p = *state.process;
    // Dropping the child while keeping the record makes this cleanup happen once: later polls find
    // no child and return early.
    if (p.child->try_wait()) {
      p.child.reset();
      clear_current_mpv_pid(p.pid);
      gone_pid = std::exchange(p.pid, 0);
      gone_endpoint = p.pipe_name;
    } else {
      out.running = true;
      out.paused = p.paused;
      channel = p.pipe;
    }
  }
  if (!out.running) {
    // A player that ended on its own leaves neither its window nor its
    // socket file behind.
    if (!gone_endpoint.empty()) platform::remove_ipc_endpoint(gone_endpoint);
    state.windows->player_gone(gone_pid);
    return out;
  }
  // The player can be running without a connected channel; it is then reported as running with no
  // position or duration.
  if (!channel) return out;
  const auto deadline = std::chrono::steady_clock::now() + state.playback_limit;
  std::optional<double> values[3];
  const char* names[3] = {"time-pos", "duration", "eof-reached"};
  for (int i = 0; i < 3; ++i) {
    if (std::chrono::steady_clock::now() >= deadline) return out;
    auto v = query_on_channel(*channel, names[i], deadline);
    // A failed query leaves just its own value empty, and the others are still reported if the
    // deadline holds.
    if (v) values[i] = *v;
  }
  if (std::chrono::steady_clock::now() > deadline) return out;
  out.position = values[0];
  out.duration = values[1];
  // The flag arrives as a number, so 1.0 means ended, while 0.0 or no answer means not ended.
  out.ended = values[2] && *values[2] > 0.5;
  return out;
}

bool stop_and_remove_player(MpvState& state) {
  // Advanced before the check for a player, so even a call that answers false cancels a launch in
  // flight.
  ++state.launch_generation;
  std::unique_ptr<MpvProcess> record;
  {
    std::lock_guard lock(state.mu);
    if (!state.process || !state.process->child) {
      log::debug(kLogTarget, "MPV control ignored: no active player");
      return false;
    }
    record = std::move(state.process);
  }
  stop_and_release(state, std::move(record));
  log::info(kLogTarget, "⏹️  MPV stopped");
  return true;
}

}  // namespace calyvane::mpv
