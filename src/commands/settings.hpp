#pragma once
// The settings commands of the pages: generic read and write of the keys the
// pages own (fenced by an allow-list, so the native side's private keys stay
// out of reach), export, import, reset and the settings file's location.
#include <array>
#include <optional>
#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "platform/shell/shell.hpp"

namespace calyvane::commands {

// The keys the pages may read and write, in export order.
inline constexpr auto kAllowedSettingKeys = std::to_array<std::string_view>({
    "skybox", "scene", "sceneSeedHistory", "customPresets", "comets", "dust", "starClusters", "gasGiants", "galaxies",
    "nebulas", "appMode", "video", "videoCache", "theme", "session", "splash", "playlists", "localVideos", "youtube",
    "lastSearch", "lastLocalVideo", "spaceRotation", "firstRunShown", "wallpaperMonitorMode", "ui_language",
    "sceneLevelMigrated2",
});

// The one key a reset keeps: the user's own desktop wallpapers, which the
// exit and crash recovery need to put back.
inline constexpr std::string_view kResetKeptKey = "saved_monitor_wallpapers";

Result<void> check_setting_key(std::string_view key);
Result<void> check_setting_value(std::string_view key, const nlohmann::json& value);

Result<nlohmann::json> get_setting(shell::Shell& app, std::string_view key);
// set_setting answers through `answer`, exactly once: at once when the key,
// the value or the store refuses the change; otherwise the change is made
// before the call returns (a get_setting after it sees it) and answered,
// from the settings store's saving thread, once the file holding it has
// been written, forced to disk and renamed into place. The calling thread
// never waits for the disk.
using SettingAnswer = std::function<void(Result<nlohmann::json>)>;
void set_setting(shell::Shell& app, std::string_view key, const nlohmann::json& value, SettingAnswer answer);
Result<nlohmann::json> export_all_settings(shell::Shell& app);
Result<nlohmann::json> import_settings(shell::Shell& app, const nlohmann::json& settings);
Result<nlohmann::json> reset_all_settings(shell::Shell& app);
Result<nlohmann::json> get_settings_path(shell::Shell& app);

}  // namespace calyvane::commands
