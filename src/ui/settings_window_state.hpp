#pragma once
// The settings popup's shared state: read and written by the run events, the
// popup logic, the tray, the commands and their helper threads. Each field is
// a single atomic (no code reads two of them under a common lock), except
// the pending popup size and the last popup save, each behind a lock held
// for one read-and-replace.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/clock.hpp"
#include "platform/shell/geometry.hpp"
#include "platform/shell/managed_state_names.hpp"

namespace calyvane {

enum class LayoutMode : std::uint8_t { Compact = 0, Expanded = 1 };

inline std::string_view layout_mode_text(LayoutMode m) { return m == LayoutMode::Expanded ? "Expanded" : "Compact"; }

inline constexpr std::string_view kSettingsWindowLabel = "settings";
inline constexpr double kCompactDefaultWidth = 780;
inline constexpr double kCompactDefaultHeight = 660;
inline constexpr double kExpandedDefaultWidth = 900;
inline constexpr double kExpandedDefaultHeight = 700;
inline constexpr double kMinWindowWidth = 680;
inline constexpr double kMinWindowHeight = 540;

struct SettingsWindowUiState {
  static constexpr std::string_view kManagedStateName = app::state_names::kSettingsWindowUiState;

  // A focus loss does not hide the compact popup before this instant (ms
  // since the Unix epoch; 0: no guard).
  std::atomic<std::uint64_t> hide_guard_until_ms{0};
  // The last resize of the window or begin of a programmatic resize.
  std::atomic<std::uint64_t> last_resize_ms{0};
  std::atomic<LayoutMode> mode{LayoutMode::Compact};
  // The final exit has begun: a focus loss never hides the window any more.
  std::atomic<bool> exiting{false};
  // Set while the program itself sizes or places the window.
  std::atomic<bool> programmatic_resize{false};
  // Each programmatic resize takes the next value; only the holder of the
  // newest may lower the flag.
  std::atomic<std::uint64_t> resize_generation{0};

  // The latest compact size the user dragged, in logical units.
  std::mutex pending_mu;
  std::optional<shell::LogicalSize> pending_popup_size;
  // When the window-event handler last wrote the popup size (none yet: the
  // first user resize is written at once).
  std::mutex save_mu;
  std::optional<Clock::TimePoint> last_popup_save;
};

}  // namespace calyvane
