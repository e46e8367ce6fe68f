#pragma once
// Changes of the foreground window, reported as they happen: on Windows a
// WinEvent hook for EVENT_SYSTEM_FOREGROUND on a thread of its own; on the
// simulated desktop whatever the test makes happen. The callback runs on the
// source's own thread and only hands the event on.
#include <functional>
#include <memory>
#include <mutex>

#include "core/error.hpp"

namespace calyvane::platform {

class ForegroundEvents {
 public:
  virtual ~ForegroundEvents() = default;
  // Installs the watch; "Failed to install event hook: ..." when it cannot.
  virtual Result<void> start(std::function<void()> on_change) = 0;
  // Removes it and waits for its thread; no callback runs afterwards.
  virtual Result<void> stop() = 0;
};

// A source that reports what its owner tells it to (tests, headless runs).
class ManualForegroundEvents final : public ForegroundEvents {
 public:
  Result<void> start(std::function<void()> on_change) override {
    std::lock_guard lock(mu_);
    if (refuse_) return fail_message("Failed to install event hook: refused");
    on_change_ = std::move(on_change);
    return {};
  }
  Result<void> stop() override {
    std::lock_guard lock(mu_);
    on_change_ = nullptr;
    return {};
  }
  void refuse() {
    std::lock_guard lock(mu_);
    refuse_ = true;
  }
  void fire() {
    std::lock_guard lock(mu_);
    if (on_change_) on_change_();
  }

 private:
  std::mutex mu_;
  std::function<void()> on_change_;
  bool refuse_ = false;
};

}  // namespace calyvane::platform

namespace calyvane::platform {

// The X server's active window and its fullscreen state: a change of the
// root window's _NET_ACTIVE_WINDOW or _NET_CLIENT_LIST_STACKING, or of
// _NET_WM_STATE on the active window, is one event. Null without a display server.
std::shared_ptr<ForegroundEvents> x11_foreground_events();

// Whether the active window is another application's fullscreen window
// (_NET_WM_STATE_FULLSCREEN), not one of this process's nor a desktop-kind
// window such as the wallpaper's.
bool x11_active_window_fullscreen();

// Whether the player's shown desktop-level window lies wholly under the
// desktop's opaque icon windows (the video cannot be seen at all). Logs once
// when such a window starts hiding any part of it and once when none does,
// naming the icon program.
bool x11_player_hidden_by_icons();

}  // namespace calyvane::platform
