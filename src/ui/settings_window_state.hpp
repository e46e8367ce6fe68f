#pragma once
// The settings popup's shared flags: read and written by the run events, the
// popup logic and their helper threads, all as atomics (no lock).
#include <atomic>
#include <cstdint>
#include <string_view>

#include "platform/shell/managed_state_names.hpp"

namespace calyvane {

enum class LayoutMode : std::uint8_t { Compact = 0, Expanded = 1 };

struct SettingsWindowUiState {
  static constexpr std::string_view kManagedStateName = app::state_names::kSettingsWindowUiState;

  std::atomic<LayoutMode> layout_mode{LayoutMode::Compact};
  std::atomic<bool> exit_in_progress{false};
  // Set while the program itself resizes or places the popup.
  std::atomic<bool> programmatic_resize{false};
  std::atomic<std::uint64_t> resize_generation{0};
  // When the popup's bounds are due to be saved (ms since the Unix epoch; 0: none).
  std::atomic<std::uint64_t> bounds_save_due_ms{0};
  // Until when the popup stays open while the player takes the focus.
  std::atomic<std::uint64_t> playback_guard_until_ms{0};
};

// Marks a programmatic resize as begun; answers its generation.
inline std::uint64_t begin_programmatic_resize(SettingsWindowUiState& s) {
  const auto gen = s.resize_generation.fetch_add(1) + 1;
  s.programmatic_resize.store(true);
  return gen;
}

// Clears the flag when no newer programmatic resize began since `generation`;
// answers whether it cleared it.
inline bool end_programmatic_resize(SettingsWindowUiState& s, std::uint64_t generation) {
  if (s.resize_generation.load() != generation) return false;
  s.programmatic_resize.store(false);
  return true;
}

}  // namespace calyvane
