/*
 * Maintains the flag that tells the program's own resizes from the user's drags. Beginning a
 * resize raises the flag and yields a generation, which a detached watcher then uses while it
 * polls the shared state until the events stop or a time limit passes. A newer resize advances the
 * generation, so the older watcher leaves without touching the flag.
 */
#include "ui/layout_mode.hpp"

#include <chrono>
#include <exception>
#include <thread>

#include "logging/log.hpp"

namespace calyvane::ui {

namespace {
constexpr std::string_view kLayoutModeLog = "UI";
}

std::uint64_t system_unix_ms() {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  // A clock set before 1970 gives a negative count, which the cast would turn into a huge time.
  return ms.count() < 0 ? 0 : static_cast<std::uint64_t>(ms.count());
}

const UiTime& real_ui_time() {
  // Never destroyed, like the clock it names: a detached resize watcher may
  // still be reading it while exit() runs the static destructors.
  static const UiTime& time = *new UiTime{&steady_clock(), system_unix_ms};
  return time;
}

std::uint64_t begin_programmatic_resize(SettingsWindowUiState& ui, const UiTime& time) {
  ui.programmatic_resize.store(true);
  // Without a fresh stamp the watcher could measure from an old resize and lower the flag before
  // the first event arrives.
  ui.last_resize_ms.store(time.unix_ms());
  {
    std::lock_guard lock(ui.pending_mu);
    ui.pending_popup_size.reset();
  }
  // fetch_add returns the old value, so 4 yields 5. Loading the counter separately could return
  // another caller's generation.
  return ui.resize_generation.fetch_add(1) + 1;
}

bool end_programmatic_resize(SettingsWindowUiState& ui, std::uint64_t generation) {
  if (ui.resize_generation.load() == generation) {
    ui.programmatic_resize.store(false);
    return true;
  }
  log::debugf(kLayoutModeLog, "Programmatic resize gen {} superseded — not clearing", generation);
  return false;
}

void resize_watcher_loop(SettingsWindowUiState& ui, std::uint64_t generation, const UiTime& time) {
  const auto start = time.clock->now();
  for (;;) {
    time.clock->sleep_for(std::chrono::milliseconds(50));
    if (ui.resize_generation.load() != generation) {
      log::debugf(kLayoutModeLog, "Programmatic resize watcher gen {} superseded — exiting", generation);
      return;
    }
    const auto now = time.unix_ms();
    const auto last = ui.last_resize_ms.load();
    // The wall clock can step back; the unsigned difference would then wrap and look like a very
    // long quiet time.
    const auto idle = now > last ? now - last : 0;
    if (last != 0 && idle >= kResizeQuietMs) {
      if (end_programmatic_resize(ui, generation))
        log::infof(kLayoutModeLog, "🔓 Programmatic resize flag CLEARED (debounced, idle for {}ms)", kResizeQuietMs);
      return;
    }
    // Measured on the monotonic clock, so the limit holds whatever the wall clock does. Events
    // every 100 ms would otherwise keep the loop running.
    const auto watched = std::chrono::duration_cast<std::chrono::milliseconds>(time.clock->now() - start).count();
    if (watched > static_cast<std::int64_t>(kResizeMaxWaitMs)) {
      if (end_programmatic_resize(ui, generation))
        log::warnf(kLayoutModeLog, "🔓 Programmatic resize flag CLEARED (max wait {}ms exceeded)", kResizeMaxWaitMs);
      return;
    }
  }
}

void start_resize_watcher(std::shared_ptr<SettingsWindowUiState> ui, std::uint64_t generation) {
  spawn_detached("resize watcher", [ui = std::move(ui), generation] { resize_watcher_loop(*ui, generation); });
}

void spawn_detached(std::string what, std::function<void()> body) {
  // The outer handler covers a thread that cannot be created, the inner ones the body, whose
  // escaping exception would end the process. `what` is copied into the thread so that both can
  // name it.
  try {
    std::thread([what, body = std::move(body)] {
      try {
        body();
      } catch (const std::exception& e) {
        log::errorf(kLayoutModeLog, "{} thread crashed: {}", what, e.what());
      } catch (...) {
        log::errorf(kLayoutModeLog, "{} thread crashed", what);
      }
    }).detach();
  } catch (const std::exception& e) {
    log::errorf(kLayoutModeLog, "{} thread could not start: {}", what, e.what());
  }
}

}  // namespace calyvane::ui
