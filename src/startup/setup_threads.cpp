/*
 * Runs the background threads of the setup: a one-shot clearing of the resize flag, a deferred
 * host start and a repeating host supervision pass. They all wait through sleep_for, on one shared
 * mutex and condition variable, and each has its own stop token. stop() asks all of them to end
 * before it joins the first, so their endings overlap.
 */
#include "startup/setup_threads.hpp"

#include "logging/log.hpp"
#include "platform/thread_name.hpp"
#include "startup/panic_handler.hpp"
#include "startup/setup_services.hpp"
#include "ui/layout_mode.hpp"
#include "ui/settings_window_state.hpp"

namespace calyvane {

void SetupThreads::clear_resize_flag_later(std::shared_ptr<SettingsWindowUiState> state, std::uint64_t generation) {
  // An earlier wait is over within its 200 ms; it is let finish, not stopped,
  // so its own clearing still happens.
  if (resize_flag_.joinable()) resize_flag_.join();
  resize_flag_ = std::jthread([this, state = std::move(state), generation](std::stop_token stop) {
    platform::set_current_thread_name("resize-flag");
    run_guarded("resize-flag", [&] {
      if (!sleep_for(stop, kResizeFlagDelay)) return;
      if (ui::end_programmatic_resize(*state, generation)) {
        log::info("UI", "🔓 Programmatic resize flag CLEARED (delayed 200ms)");
      }
    });
  });
}

// The predicate is constantly false, so a spurious wake-up goes back to waiting and only the
// timeout or the stop token ends it. The mutex is released meanwhile, so several threads can sleep
// at once.
bool SetupThreads::sleep_for(std::stop_token stop, std::chrono::milliseconds d) {
  std::unique_lock lock(mutex_);
  return !wake_.wait_for(lock, stop, d, [] { return false; }) && !stop.stop_requested();
}

void SetupThreads::start_deferred(shell::Shell& shell, std::shared_ptr<SetupServices> services) {
  deferred_ = std::jthread([this, &shell, services = std::move(services)](std::stop_token stop) {
    platform::set_current_thread_name("deferred-start");
    run_guarded("deferred-start", [&] {
      const auto started = std::chrono::steady_clock::now();
      // With 1500 ms and steps of 100 ms this makes at most about fifteen tries; after that the
      // hosts are started even if the window was not found.
      while (std::chrono::steady_clock::now() - started < kDesktopWaitLimit && !services->find_progman_workerw()) {
        if (!sleep_for(stop, kDesktopPollInterval)) return;
      }
      // The loop can also end without a sleep, so a stop that came during the search is caught
      // here.
      if (stop.stop_requested()) return;
      if (auto r = services->start_hosts(shell); !r) {
        log::errorf("WALLPAPER_HOST", "initial spawn_host failed: {}", r.error().text());
      }
      services->restore_startup_video(shell);
      services->rebuild_tray_menu(shell);
    });
  });
}

void SetupThreads::start_watchdog(shell::Shell& shell, std::shared_ptr<SetupServices> services) {
  watchdog_ = std::jthread([this, &shell, services = std::move(services)](std::stop_token stop) {
    platform::set_current_thread_name("host-watchdog");
    run_guarded("host-watchdog", [&] {
      while (sleep_for(stop, kWatchdogInterval)) {
        const auto result = services->reconcile_hosts(shell);
        services->emit_host_failed(shell, result);
      }
    });
  });
}

void SetupThreads::stop() {
  resize_flag_.request_stop();
  deferred_.request_stop();
  watchdog_.request_stop();
  wake_.notify_all();
  // A thread cannot join itself, hence the id check for a stop() called from one of these threads.
  if (resize_flag_.joinable() && resize_flag_.get_id() != std::this_thread::get_id()) resize_flag_.join();
  if (deferred_.joinable() && deferred_.get_id() != std::this_thread::get_id()) deferred_.join();
  if (watchdog_.joinable() && watchdog_.get_id() != std::this_thread::get_id()) watchdog_.join();
}

}  // namespace calyvane
