#pragma once
// The programmatic-resize protocol of the settings window: whenever the
// program sizes or moves the window it raises a flag, stamped with a
// generation, so that the event handlers do not take the resulting window
// events for the user's own; a watcher lowers it once the window settled.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/clock.hpp"
#include "ui/settings_window_state.hpp"

namespace calyvane::ui {

// Time as the popup logic reads it: a monotonic clock with its sleep, and
// the wall clock in milliseconds since the Unix epoch (0 before 1970).
struct UiTime {
  Clock* clock = &steady_clock();
  std::function<std::uint64_t()> unix_ms;
};

std::uint64_t system_unix_ms();
const UiTime& real_ui_time();

inline constexpr std::uint64_t kResizeQuietMs = 150;
inline constexpr std::uint64_t kResizeMaxWaitMs = 1000;

// Raises the flag, stamps the last resize, drops a pending dragged size;
// answers the new generation.
std::uint64_t begin_programmatic_resize(SettingsWindowUiState& ui, const UiTime& time = real_ui_time());
// Lowers the flag when `generation` is still the newest; answers whether.
bool end_programmatic_resize(SettingsWindowUiState& ui, std::uint64_t generation);
// The watcher's body: every 50 ms, ends when superseded, when the window
// was quiet for 150 ms, or after one second at the latest.
void resize_watcher_loop(SettingsWindowUiState& ui, std::uint64_t generation, const UiTime& time = real_ui_time());
// Starts the watcher on a thread of its own that is never joined.
void start_resize_watcher(std::shared_ptr<SettingsWindowUiState> ui, std::uint64_t generation);

// Runs `body` on a detached thread; whatever it throws is logged, never
// escapes the thread.
void spawn_detached(std::string what, std::function<void()> body);

}  // namespace calyvane::ui
