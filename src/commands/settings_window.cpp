/*
 * Runs the settings window's commands as thin steps over the shared UI state and the window
 * functions in `ui`. Layout switches go through `ui::open_expanded` and `ui::open_compact`, while
 * `mode` in the shared state tells which layout is current. Commands with nothing to report answer
 * JSON null.
 */
#include "commands/settings_window.hpp"

#include <limits>

#include "settings/store_helpers.hpp"
#include "ui/bounds_manager.hpp"
#include "ui/settings_window.hpp"

namespace calyvane::commands {

Result<nlohmann::json> settings_window_is_expanded(const SettingsWindowUiState& ui) {
  return nlohmann::json(ui.mode.load() == LayoutMode::Expanded);
}

Result<nlohmann::json> settings_window_expand(shell::Shell& shell, const std::shared_ptr<SettingsWindowUiState>& ui) {
  ui::open_expanded(shell, ui);
  return nlohmann::json(nullptr);
}

Result<nlohmann::json> settings_window_collapse(shell::Shell& shell, const std::shared_ptr<SettingsWindowUiState>& ui) {
  ui::open_compact(shell, ui, std::nullopt);
  return nlohmann::json(nullptr);
}

Result<nlohmann::json> settings_window_reset_popup_bounds(shell::Shell& shell,
                                                          const std::shared_ptr<SettingsWindowUiState>& ui) {
  auto store = open_settings_store();
  if (!store) return fail_message("Failed to open store: " + store.error().text());
  if (auto removed = (*store)->remove(ui::kPopupBoundsKey); !removed)
    return fail_message("Failed to save store: " + removed.error().text());
  // The popup is opened again only when the window exists and is not expanded. An expanded window
  // stays as it is, and a missing one is not created just to reset it.
  if (ui->mode.load() != LayoutMode::Expanded && shell.window(kSettingsWindowLabel))
    ui::open_compact(shell, ui, std::nullopt);
  return nlohmann::json(nullptr);
}

Result<nlohmann::json> settings_window_close(shell::Shell& shell, SettingsWindowUiState& ui) {
  auto window = shell.window(kSettingsWindowLabel);
  if (!window) return nlohmann::json(nullptr);
  ui::save_bounds(shell, ui);
  CALYVANE_TRY_VOID(window->hide());
  return nlohmann::json(nullptr);
}

Result<nlohmann::json> settings_window_mark_playback_guard(SettingsWindowUiState& ui, std::uint64_t duration_ms,
                                                           const ui::UiTime& time) {
  const auto now = time.unix_ms();
  const auto max = std::numeric_limits<std::uint64_t>::max();
  // The sum saturates instead of wrapping: at 1000 a duration of 500 gives 1500, but a duration
  // above `max - now` gives `max`. A wrapped sum would put the deadline in the past.
  ui.hide_guard_until_ms.store(duration_ms > max - now ? max : now + duration_ms);
  return nlohmann::json(nullptr);
}

}  // namespace calyvane::commands
