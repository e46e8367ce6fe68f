#pragma once
// The watch on other applications covering the desktop. Foreground changes
// (an event source) find a covering application within moments; a poller
// every 200 ms notices its end, after five empty looks in a row (it sleeps
// while nothing covers the desktop, so an idle application does not wake
// for it). Without an
// event source a single poller every 500 ms does both (two empty looks end
// it) and never unloads. The covering state is announced to the front end
// and the tray ("enter-fullscreen-external" / "leave-fullscreen-external"),
// pauses through the pause reasons, and may unload the hosts.
//
// The work is split into steps (one event, one tick) that tests drive on a
// virtual clock; start() runs them on threads of their own.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "platform/clock.hpp"
#include "platform/foreground_events.hpp"
#include "desktop/fullscreen_detect.hpp"
#include "desktop/fullscreen_hold.hpp"

namespace calyvane::services {

inline constexpr std::string_view kFullscreenTarget = "FULLSCREEN";
inline constexpr Clock::Duration kForegroundSettle{50};
inline constexpr Clock::Duration kExitPollInterval{200};
inline constexpr Clock::Duration kFallbackPollInterval{500};
inline constexpr std::uint8_t kExitPollMisses = 5;
inline constexpr std::uint8_t kFallbackMisses = 2;

struct FullscreenHooks {
  // What covers the desktop now (the whole desktop, the player's windows
  // left out).
  std::function<wallpaper::FullscreenAnswer()> detect;
  std::function<void(std::string_view name, nlohmann::json payload)> emit;
  // The covering-application pause reason on or off.
  std::function<void(bool active)> set_paused;
  // A covering application was announced by a foreground change: read the
  // policy and start the freeze-and-unload sequence when it asks for it
  // (on a task of its own).
  std::function<void(wallpaper::FullscreenKind kind)> covered;
  // The covering application has gone: reload the hosts (on a blocking task).
  std::function<void()> ended;
  Clock* clock = &steady_clock();
};

class SystemState {
 public:
  static constexpr std::string_view kManagedStateName = "SystemState";

  explicit SystemState(FullscreenHooks hooks);
  ~SystemState();
  SystemState(const SystemState&) = delete;
  SystemState& operator=(const SystemState&) = delete;

  bool fullscreen_active() const;
  bool fallback_running() const { return fallback_running_.load(); }
  bool monitor_running() const;

  // One foreground change: settle, look, and announce a new covering state.
  void on_foreground_changed();
  // One tick of the exit poller and of the fallback poller.
  void exit_poll_tick();
  void fallback_tick();

  // The event source's watch with its event and exit-polling threads, or
  // the fallback poller when the source cannot be installed.
  void start(std::shared_ptr<platform::ForegroundEvents> events);
  // Removes the watch and ends its threads (the fallback ends with the
  // process); "Failed to unhook: ..." when the source reports an error.
  Result<void> stop();

 private:
  void announce(std::string_view how, wallpaper::FullscreenKind kind);
  void announce_end(std::string_view line);
  void event_loop(std::stop_token stop);
  void exit_loop(std::stop_token stop);
  void fallback_loop();

  FullscreenHooks hooks_;
  mutable std::mutex active_mu_;  // guards active_; the emits happen under it
  bool active_ = false;
  std::condition_variable_any active_cv_;  // active_ became true
  wallpaper::FullscreenHold exit_hold_{kExitPollMisses};
  wallpaper::FullscreenHold fallback_hold_{kFallbackMisses};

  mutable std::mutex monitor_mu_;  // guards the running monitor below
  std::shared_ptr<platform::ForegroundEvents> events_;
  std::jthread event_thread_;
  std::jthread exit_thread_;
  std::atomic<bool> fallback_running_{false};
  std::thread fallback_thread_;

  std::mutex queue_mu_;
  std::condition_variable_any queue_cv_;
  std::deque<int> queue_;
};

}  // namespace calyvane::services
