#pragma once
// Clicks on the tray icon: a single left click toggles the compact popup
// next to the tray (after 300 ms, unless a double click came meanwhile), a
// double click opens the window expanded. The desktop's own menu display
// answers the right click.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/shell/shell.hpp"
#include "ui/placement.hpp"
#include "ui/settings_window_state.hpp"

namespace calyvane::tray {

inline constexpr std::chrono::milliseconds kSingleClickDelay{300};
inline constexpr std::uint64_t kDoubleClickEchoMs = 100;

// Hidden or absent: opens the compact popup; visible and expanded: focuses
// it; visible and compact: saves its bounds and hides it.
void toggle_popup(shell::Shell& shell, const std::shared_ptr<SettingsWindowUiState>& ui,
                  const std::optional<ui::AnchorPoint>& anchor);

class TrayClicks {
 public:
  struct Hooks {
    std::function<std::uint64_t()> now_ms;
    // Runs the job after the delay, on a thread of its own.
    std::function<void(std::chrono::milliseconds, std::function<void()>)> after;
    std::function<void(std::optional<ui::AnchorPoint>)> single_click;
    std::function<void()> double_click;
  };

  explicit TrayClicks(Hooks hooks) : hooks_(std::move(hooks)) {}

  // The icon-event handler (main thread).
  void on_event(const shell::TrayIconEvent& event);
  std::uint64_t generation() const { return counters_->generation.load(); }

 private:
  struct Counters {
    std::atomic<std::uint64_t> last_double_click_ms{0};
    std::atomic<std::uint64_t> generation{0};
  };
  Hooks hooks_;
  std::shared_ptr<Counters> counters_ = std::make_shared<Counters>();
};

// The application's hooks: real time, a detached thread per click, the
// popup's toggle and the expanded show.
TrayClicks::Hooks application_click_hooks(shell::Shell& shell, std::shared_ptr<SettingsWindowUiState> ui);

}  // namespace calyvane::tray
