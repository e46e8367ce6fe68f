/*
 * Shuts the application down in a fixed order and keeps the wallpaper monitor mode in the settings
 * store. Quit, signal and update teardown all compete for the coordinator's `exit_lock`; the
 * winner runs `run_cleanup_sequence`, and the two exit paths then call `shell.exit(0)`. The
 * cleanup hides the windows, stops player and hosts, detaches the wallpaper, marks the shutdown
 * clean and flushes pending JSON. A step that reports failure is logged and the next one still
 * runs. The monitor mode commands are separate and share only the mutex-guarded hooks.
 */
#include "commands/system.hpp"

#include <future>
#include <mutex>
#include <thread>

#include "logging/log.hpp"
#include "platform/known_folders.hpp"
#include "services/json_writer.hpp"
#include "services/mpv/mpv_state.hpp"
#include "settings/store_helpers.hpp"
#include "ui/bounds_manager.hpp"
#include "ui/layout_mode.hpp"

namespace calyvane::commands {

namespace {

constexpr std::string_view kSystemLog = "SYSTEM";
constexpr std::string_view kLegacyEnv = "CALYVANE_LEGACY_WALLPAPER";
constexpr std::string_view kMonitorModeKey = "wallpaperMonitorMode";

// Guards `g_mode_hooks`, which one thread may replace while another changes the mode.
std::mutex g_mode_mu;
MonitorModeHooks g_mode_hooks;

// The player's stop, bounded: the stop keeps running on its own thread
// when it overruns, and the process ends it with itself.
Result<void> stop_player_bounded(shell::Shell& shell, CleanupCoordinator& c) {
  // A configured step wins over the registered player state. With neither there is nothing to
  // stop, which counts as success.
  std::function<Result<void>()> stop;
  if (c.steps.stop_player) {
    stop = [&shell, step = c.steps.stop_player] { return step(shell); };
  } else if (auto mpv = shell.state().try_get<mpv::MpvState>()) {
    stop = [mpv]() -> Result<void> {
      mpv::stop_and_remove_player(*mpv);
      return {};
    };
  } else {
    return {};
  }
  // Shared with the detached thread, so the promise still exists when the stop finishes after this
  // function has timed out. A future from a promise does not block when destroyed, unlike one from
  // `std::async`, which would defeat the limit.
  auto done = std::make_shared<std::promise<Result<void>>>();
  auto answer = done->get_future();
  try {
    std::thread([done, stop = std::move(stop)] {
      // An exception leaving a thread's function terminates the process, so each one is turned
      // into an error answer here.
      try {
        done->set_value(stop());
      } catch (const std::exception& e) {
        done->set_value(fail_message(e.what()));
      } catch (...) {
        done->set_value(fail_message("the player stop failed"));
      }
    }).detach();
  } catch (const std::exception& e) {
    return fail_message(e.what());
  }
  if (answer.wait_for(c.timing.player_limit) != std::future_status::ready)
    return fail_message("Timed out waiting for MPV to stop (3s)");
  return answer.get();
}

// Turns the result into log lines only, so a player that fails or overruns its limit cannot hold
// up the rest of the shutdown.
void stop_mpv_for_shutdown(shell::Shell& shell, CleanupCoordinator& c) {
  log::info(kSystemLog, "🎬 [Step 3.5/6] Stopping MPV backend...");
  if (auto r = stop_player_bounded(shell, c); r) {
    log::info(kSystemLog, "✅ MPV backend stopped");
  } else {
    log::warnf(kSystemLog, "⚠️  Failed to stop MPV backend: {}", r.error().text());
  }
}

}  // namespace

bool legacy_wallpaper_mode() { return platform::process_env(std::string(kLegacyEnv).c_str()).has_value(); }

// Does not look at `exit_lock` itself: the callers in this file that start a shutdown take it
// first. Blocks until the last step is done.
void run_cleanup_sequence(shell::Shell& shell, CleanupCoordinator& c) {
  log::info(kSystemLog, "🧹 [Step 1/6] Starting cleanup process...");
  log::info(kSystemLog, "🪟 [Step 2/6] Hiding all windows immediately...");
  if (auto settings = shell.window(kSettingsWindowLabel)) {
    if (auto ui = shell.state().try_get<SettingsWindowUiState>()) {
      // The bounds are saved before the window is hidden.
      ui::save_bounds(shell, *ui);
      log::info(kSystemLog, "✅ Settings window bounds saved");
    }
    (void)settings->hide();
    log::info(kSystemLog, "✅ Settings window hidden");
  }
  if (auto main = shell.window("main")) {
    (void)main->hide();
    log::info(kSystemLog, "✅ Main window hidden");
  }
  std::this_thread::sleep_for(c.timing.settle);

  if (c.steps.stop_fullscreen_monitor) c.steps.stop_fullscreen_monitor(shell);

  // The player stops beside the hosts.
  const bool player_known = c.steps.stop_player || shell.state().try_get<mpv::MpvState>();
  // Player and hosts stop at the same time, so the wait is the longer of the two, not their sum: 3
  // s and 2 s take about 3 s. The thread borrows `shell` and `c`, and the join below ends it
  // before the wallpaper is detached.
  std::optional<std::thread> player;
  if (player_known) {
    try {
      player.emplace([&shell, &c] { stop_mpv_for_shutdown(shell, c); });
    } catch (const std::exception& e) {
      log::warnf(kSystemLog, "⚠️  Failed to stop MPV backend: {}", e.what());
    }
  }
  if (!legacy_wallpaper_mode()) {
    log::info(kSystemLog, "🛑 [Step 3.6/6] Stopping wallpaper host process(es)...");
    if (c.steps.stop_hosts) {
      if (auto r = c.steps.stop_hosts(shell); !r)
        log::warnf(kSystemLog, "⚠️  Failed to stop wallpaper host: {}", r.error().text());
    }
  }
  if (player) {
    player->join();
  } else if (!player_known) {
    log::debug(kSystemLog, "MpvState not found, skipping MPV stop");
  }

  log::info(kSystemLog, "🔓 [Step 4/6] Detaching wallpaper...");
  bool expected = false;
  // Only the caller that flips the flag from false to true goes on. It is set before the attempt,
  // so a failed detach is not tried again.
  if (!c.wallpaper_detached.compare_exchange_strong(expected, true)) {
    log::info(kSystemLog, "ℹ️  Wallpaper was already detached");
  } else {
    // A missing detach step counts as success, so the restore is still attempted. After a failed
    // detach the restore is skipped.
    Result<void> detached = c.steps.detach_wallpaper ? c.steps.detach_wallpaper(shell) : Result<void>{};
    if (!detached) {
      log::errorf(kSystemLog, "❌ Failed to detach wallpaper: {}", detached.error().text());
    } else {
      log::info(kSystemLog, "✅ Wallpaper detached successfully");
      log::info(kSystemLog, "🖼️  Restoring wallpapers on all monitors...");
      Result<void> restored = c.steps.restore_wallpapers ? c.steps.restore_wallpapers()
                                                         : fail_message("no saved wallpapers");
      if (restored) {
        log::info(kSystemLog, "✅ Wallpapers restored on all monitors");
      } else {
        log::warn(kSystemLog, "⚠️  Failed to restore wallpapers (may not have been saved)");
      }
      std::this_thread::sleep_for(c.timing.settle);
    }
  }

  log::info(kSystemLog, "💾 [Step 5/6] Saving clean shutdown flag...");
  // A missing step is treated as a failure and logged as such, but the flush below still runs.
  Result<void> marked = c.steps.mark_clean_shutdown ? c.steps.mark_clean_shutdown()
                                                    : fail_message("no session record here");
  if (marked) {
    log::info(kSystemLog, "✅ Clean shutdown flag saved");
  } else {
    log::errorf(kSystemLog, "❌ Failed to save clean shutdown: {}", marked.error().text());
  }
  // Comes after the shutdown mark, so writes queued up to that point are included. The wait is
  // bounded (5000 ms by default), and its answer does not change the exit.
  if (c.steps.flush_json) {
    (void)c.steps.flush_json(c.timing.writer_limit);
  } else {
    (void)json_writer().flush(c.timing.writer_limit);
  }
  std::this_thread::sleep_for(c.timing.settle);
}

void exit_after_cleanup(shell::Shell& shell, CleanupCoordinator& c) {
  run_cleanup_sequence(shell, c);
  log::info(kSystemLog, "🚪 [Step 6/6] Exiting application...");
  log::info(kSystemLog, "👋 === Calyvane Shutdown Complete ===");
  shell.exit(0);
}

namespace {

// The first exit request takes the lock; any later one only says so.
bool take_exit_lock(CleanupCoordinator& coordinator) {
  log::info(kSystemLog, "🚪 === Graceful Exit Requested ===");
  // `exchange` sets the flag and returns the old value in one step, so of several simultaneous
  // requests exactly one sees false. Nothing in this file clears it again.
  if (coordinator.exit_lock.exchange(true)) {
    log::warn(kSystemLog, "⚠️  Exit already in progress, skipping");
    return false;
  }
  log::info(kSystemLog, "✅ Exit lock acquired, proceeding with shutdown");
  return true;
}

// The cleanup, and the exit even when the cleanup fails.
void cleanup_then_exit(shell::Shell& shell, CleanupCoordinator& coordinator) {
  try {
    exit_after_cleanup(shell, coordinator);
  } catch (...) {
    log::error(kSystemLog, "the cleanup failed; exiting all the same");
    shell.exit(0);
  }
}

}  // namespace

void graceful_exit(shell::Shell& shell, std::shared_ptr<CleanupCoordinator> coordinator) {
  if (!take_exit_lock(*coordinator)) return;
  try {
    // The lambda owns a share of the coordinator, which keeps it alive on the detached thread.
    // `shell` is only borrowed and must outlive that thread.
    std::thread([&shell, coordinator = std::move(coordinator)] {
      cleanup_then_exit(shell, *coordinator);
    }).detach();
  } catch (const std::exception& e) {
    // Without a thread of its own the exit must not be lost.
    log::errorf(kSystemLog, "exit thread could not start ({}); exiting without cleanup", e.what());
    shell.exit(0);
  }
}

void graceful_exit_on_signal(shell::Shell& shell, const std::shared_ptr<CleanupCoordinator>& coordinator) {
  if (!take_exit_lock(*coordinator)) return;
  // Runs in place, so this call blocks for the whole cleanup.
  cleanup_then_exit(shell, *coordinator);
}

void teardown_before_update(shell::Shell& shell) {
  auto coordinator = shell.state().try_get<CleanupCoordinator>();
  if (!coordinator) return;
  if (coordinator->exit_lock.exchange(true)) return;
  log::info(kSystemLog, "🚪 === Teardown before update install ===");
  try {
    // Joined at once, so the caller waits until the cleanup is over. The inner catch keeps an
    // exception from terminating the process in the middle of an update.
    std::thread([&shell, coordinator] {
      try {
        run_cleanup_sequence(shell, *coordinator);
      } catch (...) {
      }
    }).join();
  } catch (const std::exception& e) {
    log::errorf(kSystemLog, "teardown thread could not start: {}", e.what());
  }
}

Result<nlohmann::json> quit_app(shell::Shell& shell, std::shared_ptr<CleanupCoordinator> coordinator) {
  // Returns before the cleanup has finished; the null answer only means the request was received,
  // even when an exit was already under way.
  graceful_exit(shell, std::move(coordinator));
  return nlohmann::json(nullptr);
}

void set_monitor_mode_hooks(MonitorModeHooks hooks) {
  std::lock_guard lock(g_mode_mu);
  g_mode_hooks = std::move(hooks);
}

namespace {
bool is_monitor_mode(std::string_view m) { return m == "span" || m == "clone" || m == "unique"; }
}  // namespace

Result<nlohmann::json> get_wallpaper_monitor_mode() {
  auto store = open_settings_store();
  if (!store) {
    log::warnf(kSystemLog, "Could not read monitor-mode store ({}); falling back to \"span\"", store.error().text());
    return nlohmann::json("span");
  }
  auto value = (*store)->get(kMonitorModeKey);
  // The type check must come first, because `get_ref` throws on a value that is not a string. A
  // missing, non-string or unknown value falls through to "span".
  if (value && value->is_string() && is_monitor_mode(value->get_ref<const std::string&>())) return *value;
  return nlohmann::json("span");
}

Result<nlohmann::json> set_wallpaper_monitor_mode(std::string_view mode) {
  // Checked before storing and case-sensitive: "clone" passes, "Clone" is refused and leaves the
  // store unchanged.
  if (!is_monitor_mode(mode)) return fail_message("invalid monitor mode: " + std::string(mode));
  CALYVANE_TRY_VOID(store_set_string(kMonitorModeKey, mode));
  MonitorModeHooks hooks;
  {
    // The hooks are copied under the lock and called after it is released, so a slow host start
    // does not block `set_monitor_mode_hooks`, and a hook may call it without deadlock.
    std::lock_guard lock(g_mode_mu);
    hooks = g_mode_hooks;
  }
  if (!legacy_wallpaper_mode() && hooks.host_mode_active && hooks.host_mode_active() && hooks.start_hosts) {
    // The mode is already stored here, so a failed restart of the hosts is logged and the command
    // still succeeds.
    if (auto r = hooks.start_hosts(); !r)
      log::warnf("WALLPAPER_HOST", "re-apply after monitor-mode change failed: {}", r.error().text());
  }
  log::infof("WALLPAPER_HOST", "wallpaper monitor mode = {}", mode);
  return nlohmann::json(nullptr);
}

}  // namespace calyvane::commands
