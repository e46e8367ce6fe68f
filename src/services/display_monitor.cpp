/*
 * Queues display, power and session events from any thread and handles them on one consumer
 * thread. display_event_for_message translates a window message, dispatch_display_event passes the
 * event to the installed monitor, and send queues it for run, which calls handle. The queue and
 * the closed flag are guarded by queue_mu_, the recorded bounds and layout by bounds_mu_, and the
 * process-wide slot by its own mutex. Handling may sleep while the displays settle, so it runs
 * with none of these locks held.
 */
#include "services/display_monitor.hpp"

#include "logging/log.hpp"
#include "platform/thread_name.hpp"
#include "services/pause_reasons.hpp"

namespace calyvane::services {

namespace {

constexpr std::string_view kDisplayMonitorLog = kDisplayTarget;

// Function-local statics are built on first use, so the slot and its mutex work whatever the order
// in which other globals are initialised.
std::mutex& slot_mutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<DisplayMonitor>& slot() {
  static std::shared_ptr<DisplayMonitor> s;
  return s;
}

}  // namespace

// The state read here is the baseline for later comparisons: a first display event that finds the
// same bounds and layout causes no reposition. A null clock is replaced because the settling waits
// call it without a check.
DisplayMonitor::DisplayMonitor(DisplayMonitorHooks hooks) : hooks_(std::move(hooks)) {
  if (!hooks_.clock) hooks_.clock = &steady_clock();
  current_ = hooks_.virtual_bounds ? hooks_.virtual_bounds() : wallpaper::MonitorRect{};
  previous_ = current_;
  if (hooks_.monitors) layout_ = hooks_.monitors();
}

DisplayMonitor::~DisplayMonitor() { close(); }

void DisplayMonitor::start() {
  consumer_ = std::jthread([this](std::stop_token stop) { run(std::move(stop)); });
}

bool DisplayMonitor::send(const DisplayEvent& event) {
  {
    // The flag is tested under the same lock that close() takes to set it, so no event can enter
    // the queue after closing.
    std::lock_guard lock(queue_mu_);
    if (closed_) return false;
    queue_.push_back(event);
  }
  queue_cv_.notify_one();
  return true;
}

void DisplayMonitor::close() {
  {
    std::lock_guard lock(queue_mu_);
    closed_ = true;
  }
  queue_cv_.notify_all();
  // A second call finds the thread no longer joinable and does nothing. The id check covers a call
  // from the consumer itself, since a thread cannot join itself.
  if (consumer_.joinable() && consumer_.get_id() != std::this_thread::get_id()) consumer_.join();
}

void DisplayMonitor::run(std::stop_token stop) {
  platform::set_current_thread_name("cv-display");
  for (;;) {
    DisplayEvent event;
    {
      std::unique_lock lock(queue_mu_);
      queue_cv_.wait(lock, stop, [this] { return closed_ || !queue_.empty(); });
      // The exit test looks at the queue and not at closed_, so events queued before the close are
      // still handled.
      if (queue_.empty()) break;  // closed (or stopped) with nothing left
      // The event is copied out and the lock released before handling: senders are not held up by
      // the settling waits, and take_queued_display_changes can lock the same non-recursive mutex.
      event = queue_.front();
      queue_.pop_front();
    }
    // An exception leaving the thread function would terminate the process; caught here, it costs
    // one event and the loop goes on.
    try {
      handle(event);
    } catch (const std::exception& e) {
      log::error(kDisplayMonitorLog, "display event handling failed", {{"error", e.what()}});
    } catch (...) {
      log::error(kDisplayMonitorLog, "display event handling failed");
    }
  }
  log::warn(kDisplayMonitorLog, "Display monitor consumer task exited (channel closed)");
}

// previous_ moves only on a real change, so repeated notices with equal bounds do not overwrite
// it. Going from 1920x1080 to 3840x1080 answers the 1920x1080 rectangle.
std::optional<wallpaper::MonitorRect> DisplayMonitor::update_bounds(const wallpaper::MonitorRect& next) {
  std::lock_guard lock(bounds_mu_);
  if (next == current_) return std::nullopt;
  const auto old = current_;
  previous_ = current_;
  current_ = next;
  return old;
}

bool DisplayMonitor::update_layout(std::vector<wallpaper::MonitorRect> next) {
  std::lock_guard lock(bounds_mu_);
  if (next == layout_) return false;
  layout_ = std::move(next);
  return true;
}

bool DisplayMonitor::take_queued_display_changes() {
  std::lock_guard lock(queue_mu_);
  const auto before = queue_.size();
  // Only display changes are taken out; suspend, resume, power and session events stay queued in
  // their order.
  std::erase_if(queue_, [](const DisplayEvent& e) { return e.kind == DisplayEventKind::DisplayChanged; });
  return queue_.size() != before;
}

void DisplayMonitor::settle_display_changes() {
  // Each round waits once and ends the loop if no change arrived meanwhile. With changes in every
  // round it stops after 8, so a steady stream of notices cannot postpone the layout read for
  // ever.
  for (int round = 0; round < kDisplayChangeSettleRounds; ++round) {
    hooks_.clock->sleep_for(kDisplayChangeSettle);
    if (!take_queued_display_changes()) return;
  }
}

void DisplayMonitor::handle(const DisplayEvent& event) {
  auto bounds = [this] { return hooks_.virtual_bounds ? hooks_.virtual_bounds() : wallpaper::MonitorRect{}; };
  auto reposition = [this] {
    if (hooks_.reposition) hooks_.reposition();
  };
  switch (event.kind) {
    case DisplayEventKind::DisplayChanged: {
      settle_display_changes();
      const auto next = bounds();
      const auto old = update_bounds(next);
      // update_layout runs even when the bounds already differ; otherwise the old layout would
      // stay recorded and the next notice would look like another change.
      const bool relaid = hooks_.monitors && update_layout(hooks_.monitors());
      if (old || relaid) {
        // When only the layout changed there are no replaced bounds, so the log shows the same
        // size on both sides, such as 3840x1080 -> 3840x1080.
        const auto& was = old ? *old : next;
        log::infof(kDisplayMonitorLog, "Monitor configuration changed: {}x{} -> {}x{}", was.width, was.height, next.width,
                   next.height);
        reposition();
      } else {
        log::debug(kDisplayMonitorLog, "Display change detected but bounds unchanged");
      }
      return;
    }
    case DisplayEventKind::Suspend:
      return;
    case DisplayEventKind::Resume: {
      // The wait lets the displays come back before they are measured. Display changes queued
      // meanwhile are handled after this event and compare against what it records.
      hooks_.clock->sleep_for(kResumeSettle);
      const auto next = bounds();
      // Compared with the bounds recorded before the sleep: nothing updates
      // them meanwhile.
      const auto old = update_bounds(next);
      const bool relaid = hooks_.monitors && update_layout(hooks_.monitors());
      log::info(kDisplayMonitorLog, "System resumed from sleep");
      if (old || relaid) {
        const auto& was = old ? *old : next;
        log::infof(kDisplayMonitorLog, "Display configuration changed during sleep: {}x{} -> {}x{}", was.width, was.height,
                   next.width, next.height);
        reposition();
      }
      return;
    }
    case DisplayEventKind::MonitorPower:
      if (hooks_.set_pause_reason) hooks_.set_pause_reason(kPauseDisplayOff, event.flag);
      return;
    case DisplayEventKind::Session:
      if (hooks_.set_pause_reason) hooks_.set_pause_reason(kPauseLocked, event.flag);
      return;
  }
}

wallpaper::MonitorRect DisplayMonitor::current_bounds() {
  std::lock_guard lock(bounds_mu_);
  return current_;
}

std::optional<wallpaper::MonitorRect> DisplayMonitor::previous_bounds() {
  std::lock_guard lock(bounds_mu_);
  return previous_;
}

bool install_display_monitor(std::shared_ptr<DisplayMonitor> monitor) {
  std::lock_guard lock(slot_mutex());
  if (slot()) {
    log::warn(kDisplayMonitorLog, "Display monitor channel already initialised");
    return false;
  }
  slot() = std::move(monitor);
  return true;
}

// `old` is declared before the lock and so destroyed after it is released. If it is the last
// reference, the monitor's destructor joins the consumer, and that must not happen while
// dispatch_display_event is waiting for the slot.
void uninstall_display_monitor() {
  std::shared_ptr<DisplayMonitor> old;
  std::lock_guard lock(slot_mutex());
  old = std::move(slot());
}

void dispatch_display_event(const DisplayEvent& event) {
  // The copied pointer keeps the monitor alive during send even if the slot is emptied at the same
  // moment.
  std::shared_ptr<DisplayMonitor> monitor;
  {
    std::lock_guard lock(slot_mutex());
    monitor = slot();
  }
  if (!monitor) return;
  if (!monitor->send(event)) log::warnf(kDisplayMonitorLog, "Failed to dispatch display event: {}", "channel closed");
}

WndProcAnswer display_event_for_message(std::uint32_t msg, std::uintptr_t wparam,
                                        const std::optional<PowerSetting>& setting) {
  constexpr std::intptr_t kTrue = 1;
  switch (msg) {
    case kWmDisplayChange:
      log::debug(kDisplayMonitorLog, "WM_DISPLAYCHANGE received");
      return {DisplayEvent{DisplayEventKind::DisplayChanged}, 0};
    case kWmSettingChange:
      log::debug(kDisplayMonitorLog, "WM_SETTINGCHANGE received");
      return {std::nullopt, 0};
    case kWmPowerBroadcast:
      if (wparam == kPbtApmSuspend) {
        log::info(kDisplayMonitorLog, "System suspending (sleep)");
        return {DisplayEvent{DisplayEventKind::Suspend}, kTrue};
      }
      if (wparam == kPbtApmResumeSuspend || wparam == kPbtApmResumeAutomatic) {
        log::info(kDisplayMonitorLog, "System resumed from sleep");
        return {DisplayEvent{DisplayEventKind::Resume}, kTrue};
      }
      // All conditions are needed, since other power settings arrive with the same code and a
      // notice may carry no data. A first byte of 0 means off and sets the flag; other values
      // count as on.
      if (wparam == kPbtPowerSettingChange && setting && setting->console_display_state && setting->first_byte) {
        const bool off = *setting->first_byte == 0;
        log::debugf(kDisplayMonitorLog, "Monitor power: {}", off ? "off" : "on");
        return {DisplayEvent{DisplayEventKind::MonitorPower, off}, kTrue};
      }
      return {std::nullopt, kTrue};
    case kWmWtsSessionChange:
      if (wparam == kWtsSessionLock) return {DisplayEvent{DisplayEventKind::Session, true}, 0};
      if (wparam == kWtsSessionUnlock) return {DisplayEvent{DisplayEventKind::Session, false}, 0};
      return {std::nullopt, 0};
    default:
      return {std::nullopt, 0, false};
  }
}

}  // namespace calyvane::services
