#pragma once
// The system commands: the graceful exit with its ordered cleanup (the
// coordinator, quit_app, the teardown before an update install), the
// monitor mode, and the resource usage of the application's process tree.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "platform/shell/managed_state_names.hpp"
#include "platform/shell/shell.hpp"

namespace calyvane::commands {

// The steps of the cleanup that other subsystems own. Each is optional:
// an empty one is skipped (with the line the sequence writes for it).
struct CleanupSteps {
  // Stops the fullscreen monitor when it can be taken at once.
  std::function<void(shell::Shell&)> stop_fullscreen_monitor;
  // Stops the player; empty: the player state's own stop, when registered.
  std::function<Result<void>(shell::Shell&)> stop_player;
  std::function<Result<void>(shell::Shell&)> stop_hosts;
  // Detaches the main window from the desktop (legacy mode attached it).
  std::function<Result<void>(shell::Shell&)> detach_wallpaper;
  // Puts every monitor's own wallpaper back.
  std::function<Result<void>()> restore_wallpapers;
  std::function<Result<void>()> mark_clean_shutdown;
  // Writes the pending JSON files out; answers whether the writer replied
  // within the limit. Empty: the process's JSON writer.
  std::function<bool(std::chrono::milliseconds)> flush_json;
};

struct CleanupTiming {
  std::chrono::milliseconds player_limit{3000};
  std::chrono::milliseconds writer_limit{5000};
  std::chrono::milliseconds settle{50};
};

struct CleanupCoordinator {
  static constexpr std::string_view kManagedStateName = app::state_names::kCleanupCoordinator;

  CleanupCoordinator(CleanupSteps steps = {}, CleanupTiming timing = {})
      : steps(std::move(steps)), timing(timing) {}

  // Taken once, by the first quit or update teardown.
  std::atomic<bool> exit_lock{false};
  // The detach and restore happen at most once per process.
  std::atomic<bool> wallpaper_detached{false};
  const CleanupSteps steps;
  const CleanupTiming timing;
};

// Present with any value, even empty: the main window is the wallpaper.
bool legacy_wallpaper_mode();

// Takes the exit lock and runs the cleanup and the exit on a thread of its
// own; returns at once. A second request is logged and ignored.
void graceful_exit(shell::Shell& shell, std::shared_ptr<CleanupCoordinator> coordinator);
// The same exit for a termination signal, run on the calling (main) thread:
// a terminal's Ctrl+C has also reached the web engine's helper processes,
// and the event loop must not go on to handle their loss meanwhile.
void graceful_exit_on_signal(shell::Shell& shell, const std::shared_ptr<CleanupCoordinator>& coordinator);
void run_cleanup_sequence(shell::Shell& shell, CleanupCoordinator& coordinator);
void exit_after_cleanup(shell::Shell& shell, CleanupCoordinator& coordinator);
// The same cleanup without the exit, before an update replaces the program;
// returns when it ran (at once when the exit lock was taken).
void teardown_before_update(shell::Shell& shell);

Result<nlohmann::json> quit_app(shell::Shell& shell, std::shared_ptr<CleanupCoordinator> coordinator);

// Monitor mode: "span", "clone" or "unique" under `wallpaperMonitorMode`.
struct MonitorModeHooks {
  std::function<bool()> host_mode_active;
  std::function<Result<void>()> start_hosts;
};
void set_monitor_mode_hooks(MonitorModeHooks hooks);
Result<nlohmann::json> get_wallpaper_monitor_mode();
Result<nlohmann::json> set_wallpaper_monitor_mode(std::string_view mode);

}  // namespace calyvane::commands
