/*
 * Tracks whether another application covers the desktop and reports each change through the hooks.
 * With an event source, its callback queues a token, the event thread settles and detects the
 * start, and the exit thread polls for the end. Without one, a single fallback thread does both.
 * These paths share active_, which is tested and changed under active_mu_ so that one transition
 * is announced once.
 */
#include "services/fullscreen_monitor.hpp"

#include <fmt/format.h>

#include "logging/log.hpp"
#include "platform/thread_name.hpp"

namespace calyvane::services {

namespace {
constexpr std::string_view kFullscreenMonitorLog = kFullscreenTarget;

// Every thread body logs what escapes it instead of ending the process.
template <typename F>
void guarded(std::string_view name, F&& body) {
  try {
    body();
  } catch (const std::exception& e) {
    log::errorf(kFullscreenMonitorLog, "{} crashed: {}", name, e.what());
  } catch (...) {
    log::errorf(kFullscreenMonitorLog, "{} crashed", name);
  }
}
}  // namespace

SystemState::SystemState(FullscreenHooks hooks) : hooks_(std::move(hooks)) {}

// Joining the fallback thread may take up to one poll interval, since it tests its flag only
// between sleeps.
SystemState::~SystemState() {
  (void)stop();
  fallback_running_.store(false);
  if (fallback_thread_.joinable()) fallback_thread_.join();
}

bool SystemState::fullscreen_active() const {
  std::lock_guard lock(active_mu_);
  return active_;
}

bool SystemState::monitor_running() const {
  std::lock_guard lock(monitor_mu_);
  return events_ != nullptr;
}

// Callers hold active_mu_, so the emit hook must not call back into anything that takes it, such
// as fullscreen_active(). The notification wakes the exit loop, which sleeps while nothing is
// covered.
void SystemState::announce(std::string_view how, wallpaper::FullscreenKind kind) {
  log::infof(kFullscreenMonitorLog, "{}External fullscreen detected: {}", how, wallpaper::fullscreen_kind_name(kind));
  if (hooks_.emit) hooks_.emit("enter-fullscreen-external", nlohmann::json{{"type", kind}});
  active_ = true;
  active_cv_.notify_all();
}

void SystemState::announce_end(std::string_view line) {
  log::info(kFullscreenMonitorLog, std::string(line));
  if (hooks_.emit) hooks_.emit("leave-fullscreen-external", nullptr);
  active_ = false;
}

// Only ever starts a covering state: an empty look returns without ending one, which is left to
// exit_poll_tick(). The pause and covered hooks run after the lock is released, unlike the emit.
void SystemState::on_foreground_changed() {
  hooks_.clock->sleep_for(kForegroundSettle);
  const auto answer = hooks_.detect();
  if (!answer.found) return;
  {
    std::lock_guard lock(active_mu_);
    // A covering state already known is not announced, paused or frozen again.
    if (active_) return;
    announce("Event: ", answer.kind);
  }
  if (hooks_.set_paused) hooks_.set_paused(true);
  if (hooks_.covered) hooks_.covered(answer.kind);
}

void SystemState::exit_poll_tick() {
  bool active;
  {
    std::lock_guard lock(active_mu_);
    active = active_;
  }
  if (!active) {
    // No detection while nothing is known; a held state runs out.
    if (exit_hold_.held) exit_hold_.update(false);
    return;
  }
  // The first tick of a covering state arms the hold with no misses, so a single empty look does
  // not end it; at the 200 ms interval, five in a row are needed.
  if (!exit_hold_.held) {
    exit_hold_.held = true;
    exit_hold_.misses = 0;
  }
  if (exit_hold_.update(hooks_.detect().found)) return;
  {
    std::lock_guard lock(active_mu_);
    // Detection ran without the lock, so the state is tested again before the end is announced.
    if (!active_) return;
    announce_end("Poll: External fullscreen ended");
  }
  if (hooks_.set_paused) hooks_.set_paused(false);
  if (hooks_.ended) hooks_.ended();
}

void SystemState::fallback_tick() {
  const auto answer = hooks_.detect();
  const bool effective = fallback_hold_.update(answer.found);
  std::optional<bool> changed;
  {
    std::lock_guard lock(active_mu_);
    // The hold can stay in effect through an empty look, so a start also needs a real find in this
    // tick; otherwise the announced kind would come from an empty answer.
    if (effective && !active_ && answer.found) {
      announce("Fallback: ", answer.kind);
      changed = true;
    } else if (!effective && active_) {
      announce_end("Fallback: External fullscreen ended");
      changed = false;
    }
  }
  // The fallback pauses and resumes; it never unloads.
  if (changed && hooks_.set_paused) hooks_.set_paused(*changed);
}

// Holds monitor_mu_ while installing, so two concurrent calls cannot both install a source. A null
// source counts as a failed installation and leads to the fallback.
void SystemState::start(std::shared_ptr<platform::ForegroundEvents> events) {
  std::unique_lock lock(monitor_mu_);
  if (events_) {
    log::debug(kFullscreenMonitorLog, "Monitor already running");
    return;
  }
  Result<void> installed = fail_message("Failed to install event hook: no foreground event source");
  if (events) {
    // The callback only queues and returns; the settle delay and detection happen on the event
    // thread. The value 0 carries nothing, as each element stands for one change. Changes arriving
    // before that thread exists wait in the queue.
    installed = events->start([this] {
      {
        std::lock_guard q(queue_mu_);
        queue_.push_back(0);
      }
      queue_cv_.notify_one();
    });
  }
  if (installed) {
    events_ = std::move(events);
    event_thread_ = std::jthread([this](std::stop_token stop) { event_loop(stop); });
    exit_thread_ = std::jthread([this](std::stop_token stop) { exit_loop(stop); });
    log::info(kFullscreenMonitorLog, "Hybrid fullscreen monitor started (events + polling)");
    lock.unlock();
    log::info(kFullscreenMonitorLog, "Event-based fullscreen monitor started successfully");
    return;
  }
  lock.unlock();
  log::warnf(kFullscreenMonitorLog, "Event hook failed, using polling fallback: {}", installed.error().text());
  // The exchange lets one caller through; assigning to fallback_thread_ while it is still joinable
  // would end the process.
  if (fallback_running_.exchange(true)) {
    log::debug(kFullscreenMonitorLog, "Fallback polling already running");
    return;
  }
  fallback_thread_ = std::thread([this] { fallback_loop(); });
}

Result<void> SystemState::stop() {
  std::shared_ptr<platform::ForegroundEvents> events;
  {
    std::lock_guard lock(monitor_mu_);
    // Taking the source out under the lock makes monitor_running() false at once and turns a
    // second stop() into a successful no-op. The joins then happen without the lock.
    events = std::move(events_);
    events_.reset();
  }
  if (!events) return {};
  if (exit_thread_.joinable()) {
    exit_thread_.request_stop();
    exit_thread_.join();
  }
  auto removed = events->stop();
  if (event_thread_.joinable()) {
    event_thread_.request_stop();
    queue_cv_.notify_all();
    event_thread_.join();
  }
  // Reported only after both threads have been joined, so an unhook error does not leave them
  // running.
  if (!removed) return fail_message("Failed to unhook: " + removed.error().text());
  log::info(kFullscreenMonitorLog, "Hybrid fullscreen monitor stopped");
  return {};
}

void SystemState::event_loop(std::stop_token stop) {
  platform::set_current_thread_name("fullscreen-events");
  guarded("Event processing task", [&] {
    while (true) {
      {
        std::unique_lock lock(queue_mu_);
        // The wait returns the predicate's value even after a stop request, so changes already
        // queued are still handled, each with its settle delay, before the loop ends.
        if (!queue_cv_.wait(lock, stop, [this] { return !queue_.empty(); })) break;
        queue_.pop_front();
      }
      on_foreground_changed();
    }
    log::debug(kFullscreenMonitorLog, "Event processing task ended");
  });
}

void SystemState::exit_loop(std::stop_token stop) {
  platform::set_current_thread_name("fullscreen-exit");
  guarded("Exit polling task", [&] {
    log::debugf(kFullscreenMonitorLog, "Exit polling task started ({}ms interval)", kExitPollInterval.count());
    while (!stop.stop_requested()) {
      {
        // Nothing covers the desktop and no hold is running out: a tick would
        // find nothing to do, so wait for a covering state (or the stop)
        // instead of waking every interval.
        std::unique_lock lock(active_mu_);
        if (!active_cv_.wait(lock, stop, [this] { return active_ || exit_hold_.held; })) break;
      }
      exit_poll_tick();
      // This sleep does not watch the stop token, so a stop may wait out the rest of the interval
      // before the thread can be joined.
      hooks_.clock->sleep_for(kExitPollInterval);
    }
    log::debug(kFullscreenMonitorLog, "Exit polling task stopped");
  });
}

void SystemState::fallback_loop() {
  platform::set_current_thread_name("fullscreen-poll");
  guarded("Fallback polling", [&] {
    log::infof(kFullscreenMonitorLog, "Fallback polling started (every {}ms)", kFallbackPollInterval.count());
    while (fallback_running_.load()) {
      fallback_tick();
      hooks_.clock->sleep_for(kFallbackPollInterval);
    }
    log::debug(kFullscreenMonitorLog, "Fallback polling stopped");
  });
}

}  // namespace calyvane::services
