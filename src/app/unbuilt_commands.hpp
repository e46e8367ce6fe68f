#pragma once
// Commands whose subsystem is not built yet. They keep their place in the
// command table (name, arguments, run mode, state), read their arguments
// like every other command, and then answer "[E_NOT_IMPLEMENTED] <name>".
// When a subsystem lands, its handlers go into the table and its names leave
// this list; nothing else names them.
#include <algorithm>
#include <array>
#include <string_view>

namespace calyvane::app {

inline constexpr auto kUnbuiltCommands = std::to_array<std::string_view>({
    // wallpaper content and playback
    "get_app_mode", "set_app_mode", "get_video_settings", "get_last_video", "set_theme", "set_video_backend",
    "is_splash_enabled", "set_splash_enabled",
    // windows, tray and system
    "settings_window_is_expanded", "settings_window_expand", "settings_window_collapse",
    "settings_window_reset_popup_bounds", "settings_window_close", "settings_window_mark_playback_guard",
    "get_wallpaper_monitor_mode", "set_wallpaper_monitor_mode", "get_resource_usage", "quit_app",
    "sync_tray_language",
    // online wallpaper catalogs
    "catalog_download_wallpaper",
});

inline constexpr std::string_view kNotImplementedCode = "E_NOT_IMPLEMENTED";

inline bool is_unbuilt_command(std::string_view name) {
  return std::find(kUnbuiltCommands.begin(), kUnbuiltCommands.end(), name) != kUnbuiltCommands.end();
}

}  // namespace calyvane::app
