#pragma once
// The settings window remembers its size per layout: the compact popup its
// inner size under `popupBounds`, the expanded window its position and size
// under `windowBounds` (logical units). Also the window's own event handling
// (user drags of the popup's edges) and the hide after a focus loss.
#include <cstdint>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "platform/shell/run_events.hpp"
#include "platform/shell/shell.hpp"
#include "ui/layout_mode.hpp"
#include "ui/settings_window_state.hpp"

namespace calyvane::ui {

inline constexpr std::string_view kPopupBoundsKey = "popupBounds";
inline constexpr std::string_view kWindowBoundsKey = "windowBounds";
// An expanded position left of or above this is a minimised window.
inline constexpr std::int32_t kOffScreenLimit = -20000;

struct WindowBounds {
  std::int32_t x = 0;
  std::int32_t y = 0;
  double width = 0;
  double height = 0;
};

// The stored value of `key`, or none when absent or the store cannot be opened.
std::optional<nlohmann::json> store_get_reloaded(std::string_view key);

// The records as read from their stored JSON: none for anything that is not
// an object of finite numbers (x and y: integers in the 32-bit range), and
// for a size that is not positive.
std::optional<shell::LogicalSize> parse_popup_bounds(const nlohmann::json& value);
std::optional<WindowBounds> parse_window_bounds(const nlohmann::json& value);

std::optional<shell::LogicalSize> load_popup_bounds();
std::optional<WindowBounds> load_window_bounds();
Result<void> save_popup_bounds(double width, double height);
Result<void> save_window_bounds(std::int32_t x, std::int32_t y, double width, double height);

// Stores the window's current bounds for its current layout (failures logged).
void save_bounds(shell::Shell& shell, SettingsWindowUiState& ui);

// The settings window's own events: a user resize of the compact popup is
// written at most every 500 ms, the last one when the window closes.
void on_settings_window_event(shell::Shell& shell, SettingsWindowUiState& ui, const shell::WindowEventKind& event,
                              const UiTime& time = real_ui_time());

// 150 ms after a focus loss: hides the compact popup unless the exit began,
// it is Expanded, a hide guard holds, the user came back to it, or the
// window that lost the focus (`lost`) is no longer the popup's.
void hide_popup_after_focus_loss(shell::Shell& shell, SettingsWindowUiState& ui,
                                 const std::weak_ptr<shell::ShellWindow>& lost, const UiTime& time = real_ui_time());
// At the focus loss, on the main thread: the popup's window is then the one
// that lost the focus.
void start_focus_loss_thread(shell::Shell& shell, std::shared_ptr<SettingsWindowUiState> ui);

}  // namespace calyvane::ui
