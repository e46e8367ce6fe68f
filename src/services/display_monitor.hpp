#pragma once
// The display monitor: turns what the desktop reports about displays, power
// and the session into events, and a consumer that handles them one at a
// time, in order: a change of the virtual screen's bounds (at once or across
// a sleep) repositions the wallpaper; the display going off or the session
// being locked adds a pause reason, and its end removes it again.
//
// Event sources: on Windows a hidden window's procedure (the messages are
// translated by display_event_for_message); on Linux the desktop adapter's
// monitor signals and logind's sleep and lock signals. Each source hands its
// events to dispatch_display_event.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/clock.hpp"
#include "desktop/monitor_rect.hpp"

namespace calyvane::services {

inline constexpr std::string_view kDisplayTarget = "DISPLAY";
// How long the consumer lets the displays settle after a resume.
inline constexpr Clock::Duration kResumeSettle{500};
// A change of the monitors comes as several notices (a monitor deleted, then
// the output given one of its own): the consumer reads the layout only once
// no further change has come for this long, so the read after the last
// notice is the one that counts. At most this many rounds are waited.
inline constexpr Clock::Duration kDisplayChangeSettle{250};
inline constexpr int kDisplayChangeSettleRounds = 8;

enum class DisplayEventKind { DisplayChanged, Suspend, Resume, MonitorPower, Session };

struct DisplayEvent {
  DisplayEventKind kind = DisplayEventKind::DisplayChanged;
  bool flag = false;  // MonitorPower: the display turned off; Session: locked
  friend bool operator==(const DisplayEvent&, const DisplayEvent&) = default;
};

struct DisplayMonitorHooks {
  std::function<wallpaper::MonitorRect()> virtual_bounds;
  // Each monitor's rectangle (optional): a new layout within the same
  // bounds (a monitor replaced by another over the same area) counts as a
  // change too.
  std::function<std::vector<wallpaper::MonitorRect>()> monitors;
  // Brings hosts and player in line with the new layout; runs to its end.
  std::function<void()> reposition;
  // Adds or removes one pause reason and applies the result to the player.
  std::function<void(std::uint32_t reason, bool active)> set_pause_reason;
  Clock* clock = &steady_clock();
};

class DisplayMonitor {
 public:
  static constexpr std::string_view kManagedStateName = "DisplayMonitor";

  // Reads the bounds now: `current` and `previous` both hold them.
  explicit DisplayMonitor(DisplayMonitorHooks hooks);
  ~DisplayMonitor();
  DisplayMonitor(const DisplayMonitor&) = delete;
  DisplayMonitor& operator=(const DisplayMonitor&) = delete;

  // Starts the consumer thread.
  void start();
  // Queues one event; false once the channel is closed.
  bool send(const DisplayEvent& event);
  // Closes the channel: the consumer finishes what is queued, logs that the
  // channel closed and ends. Joins it.
  void close();

  // The consumer's handling of one event, to its end.
  void handle(const DisplayEvent& event);

  wallpaper::MonitorRect current_bounds();
  std::optional<wallpaper::MonitorRect> previous_bounds();

 private:
  // Records new bounds; answers the bounds they replaced when they differ.
  std::optional<wallpaper::MonitorRect> update_bounds(const wallpaper::MonitorRect& next);
  // Records the monitors' layout; true when it differs from the last one.
  bool update_layout(std::vector<wallpaper::MonitorRect> next);
  // Waits until display changes stop coming, taking the queued ones: they
  // are answered by the one read that follows.
  void settle_display_changes();
  bool take_queued_display_changes();
  void run(std::stop_token stop);

  DisplayMonitorHooks hooks_;
  std::mutex bounds_mu_;
  std::optional<wallpaper::MonitorRect> previous_;
  wallpaper::MonitorRect current_;
  std::vector<wallpaper::MonitorRect> layout_;

  std::mutex queue_mu_;
  std::condition_variable_any queue_cv_;
  std::deque<DisplayEvent> queue_;
  bool closed_ = false;
  std::jthread consumer_;
};

// The process-wide sender slot, filled once by the start.
// False (and a warning) when it was already filled.
bool install_display_monitor(std::shared_ptr<DisplayMonitor> monitor);
// Empties the slot (tests; the application keeps it for its life).
void uninstall_display_monitor();
// Sends to the installed monitor: dropped silently without one, with a
// warning when its channel is closed.
void dispatch_display_event(const DisplayEvent& event);

// --- the Windows window procedure's translation
inline constexpr std::uint32_t kWmDisplayChange = 0x007E;
inline constexpr std::uint32_t kWmSettingChange = 0x001A;
inline constexpr std::uint32_t kWmPowerBroadcast = 0x0218;
inline constexpr std::uint32_t kWmWtsSessionChange = 0x02B1;
inline constexpr std::uintptr_t kPbtApmSuspend = 0x0004;
inline constexpr std::uintptr_t kPbtApmResumeSuspend = 0x0007;
inline constexpr std::uintptr_t kPbtApmResumeAutomatic = 0x0012;
inline constexpr std::uintptr_t kPbtPowerSettingChange = 0x8013;
inline constexpr std::uintptr_t kWtsSessionLock = 0x7;
inline constexpr std::uintptr_t kWtsSessionUnlock = 0x8;

// A power-setting notification's payload, as far as it matters here.
struct PowerSetting {
  bool console_display_state = false;  // the setting is GUID_CONSOLE_DISPLAY_STATE
  std::optional<std::uint8_t> first_byte;  // none: no data
};

struct WndProcAnswer {
  std::optional<DisplayEvent> event;  // what the procedure sends
  std::intptr_t result = 0;           // what it returns
  bool handled = true;                // false: DefWindowProcW answers
};

// The window procedure's decision for one message (logging as it goes).
WndProcAnswer display_event_for_message(std::uint32_t msg, std::uintptr_t wparam,
                                        const std::optional<PowerSetting>& setting = std::nullopt);

}  // namespace calyvane::services
