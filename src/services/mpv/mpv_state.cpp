#include "services/mpv/mpv_state.hpp"

#include <fmt/format.h>

#include "logging/log.hpp"
#include "platform/files.hpp"
#include "services/mpv/mpv_channel.hpp"
#include "services/mpv/mpv_launch.hpp"
#include "services/mpv/player_process_id.hpp"

namespace calyvane::mpv {

std::uint32_t current_mpv_pid() { return player_process_id().load(); }

std::uint32_t exchange_current_mpv_pid(std::uint32_t pid) { return player_process_id().exchange(pid); }

void clear_current_mpv_pid(std::uint32_t pid) {
  if (pid == 0) return;
  std::uint32_t expected = pid;
  player_process_id().compare_exchange_strong(expected, 0);
  log::debugf(kLogTarget, "Cleared MPV PID {} (current: {})", pid, player_process_id().load());
}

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

void stop_and_release(MpvState& state, std::unique_ptr<MpvProcess> record) {
  if (!record) return;
  const auto pid = record->pid;
  if (record->child) stop_mpv(*record);
  release_mpv_process(*record);
  record.reset();
  state.windows->player_gone(pid);
}

}  // namespace

Result<void> replace_mpv_instance(MpvState& state, const MpvLaunchRequest& request) {
  const std::uint64_t generation = ++state.launch_generation;

  std::unique_ptr<MpvProcess> old;
  {
    std::lock_guard lock(state.mu);
    old = std::move(state.process);
  }
  if (old) {
    if (old->child) log::info(kLogTarget, "⏹️  Stopping existing MPV instance");
    stop_and_release(state, std::move(old));
  }

  auto record = std::make_unique<MpvProcess>();
  CALYVANE_TRY(record->pipe_name, mpv_pipe_name(next_launch_index()));
  auto launched = launch_mpv(request, *record, LaunchEnv{*state.windows, state.profile, *state.clock});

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
      installed = true;
    }
  }
  if (!installed) {
    log::info(kLogTarget, "launch superseded by a newer request - stopping the orphan");
    stop_and_release(state, std::move(record));
    return {};
  }
  stop_and_release(state, std::move(displaced));

  if (state.pause_reasons_active && state.pause_reasons_active()) {
    std::lock_guard lock(state.mu);
    if (state.process && state.launch_generation.load() == generation) {
      if (pause_mpv(*state.process)) state.overlay_paused.store(true);
    }
  } else {
    state.overlay_paused.store(false);
  }
  return launched;
}

bool stop_and_remove_player(MpvState& state) {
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
