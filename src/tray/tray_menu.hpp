#pragma once
// The tray icon's menu and tooltip in the user's language (Russian, English
// or Simplified Chinese), following the user pause, the host mode and the
// held update.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "platform/shell/shell.hpp"

namespace calyvane::tray {

inline constexpr std::string_view kTrayId = "main";
inline constexpr std::string_view kLogTarget = "TRAY";

struct TrayMenuState {
  int language = 0;  // 0 Russian, 1 English, 2 Simplified Chinese
  bool host_active = false;
  bool user_paused = false;
  std::optional<std::string> pending_version;
  // The expanded settings window as an item of its own, after Settings...:
  // for trays whose icon gives the application no double click to open it.
  bool settings_window_item = false;
};

// The menu for that state, items in menu order.
shell::Menu tray_menu_model(const TrayMenuState& state);
std::string tray_tooltip(int language, bool paused_for_fullscreen, std::string_view version);

// The language of every native text, from the stored `ui_language`.
int ui_language_index();

Result<shell::Menu> build_tray_menu(bool host_active, bool user_paused);
std::string tray_tooltip_text(bool paused_for_fullscreen);

// The tooltip state last set by update_tray_tooltip.
std::atomic<bool>& tray_fullscreen_paused();
// The native handle of the tray's current menu (0: none).
std::atomic<std::uintptr_t>& tray_menu_handle();

// Whether the menu carries the expanded settings window's item (set once at
// start from what the desktop's tray reports).
void set_settings_window_item(bool on);
bool settings_window_item();

// Whether the wallpaper host mode is active, as the menu's attach item
// shows it; set by the application once its host supervisor exists.
void set_host_mode_probe(std::function<bool()> probe);
bool host_mode_active();

// Replaces the tray's menu and tooltip from the current state.
void rebuild_tray_menu(shell::Shell& shell);
void update_tray_tooltip(shell::Shell& shell, bool paused_for_fullscreen);

}  // namespace calyvane::tray
