#pragma once
// The settings window's own commands: ask whether it is expanded, switch
// its layout, forget the stored popup size, close (hide) it, and arm the
// hide guard before the player takes the focus away from it.
#include <cstdint>
#include <memory>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "platform/shell/shell.hpp"
#include "ui/layout_mode.hpp"
#include "ui/settings_window_state.hpp"

namespace calyvane::commands {

Result<nlohmann::json> settings_window_is_expanded(const SettingsWindowUiState& ui);
Result<nlohmann::json> settings_window_expand(shell::Shell& shell, const std::shared_ptr<SettingsWindowUiState>& ui);
Result<nlohmann::json> settings_window_collapse(shell::Shell& shell, const std::shared_ptr<SettingsWindowUiState>& ui);
Result<nlohmann::json> settings_window_reset_popup_bounds(shell::Shell& shell,
                                                          const std::shared_ptr<SettingsWindowUiState>& ui);
Result<nlohmann::json> settings_window_close(shell::Shell& shell, SettingsWindowUiState& ui);
Result<nlohmann::json> settings_window_mark_playback_guard(SettingsWindowUiState& ui, std::uint64_t duration_ms,
                                                           const ui::UiTime& time = ui::real_ui_time());

}  // namespace calyvane::commands
