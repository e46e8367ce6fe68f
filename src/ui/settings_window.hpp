#pragma once
// The settings popup window: created hidden once and never destroyed (a
// close hides it), shown as the compact tray popup in the work-area corner
// next to the tray icon, or expanded as a normal window with a taskbar
// button. Every show is one programmatic resize.
#include <memory>
#include <optional>

#include "core/error.hpp"
#include "platform/shell/shell.hpp"
#include "ui/placement.hpp"
#include "ui/settings_window_state.hpp"

namespace calyvane::ui {

inline constexpr std::string_view kSettingsPage = "/settings2.html";
inline constexpr std::string_view kSettingsTitle = "Calyvane - Настройки";

// The existing "settings" window unchanged, or a new hidden one of that
// logical size.
Result<std::shared_ptr<shell::ShellWindow>> create_settings_window(shell::Shell& shell, double width, double height);

// The primary monitor as seen through the "main" window; none without it.
std::optional<shell::Monitor> main_window_primary_monitor(shell::Shell& shell);

shell::LogicalSize fit_window_size(shell::Shell& shell, double width, double height);
void position_popup(shell::Shell& shell, shell::ShellWindow& window, const std::optional<AnchorPoint>& anchor);

void open_compact(shell::Shell& shell, const std::shared_ptr<SettingsWindowUiState>& ui,
                  const std::optional<AnchorPoint>& anchor);
void open_expanded(shell::Shell& shell, const std::shared_ptr<SettingsWindowUiState>& ui);

}  // namespace calyvane::ui
