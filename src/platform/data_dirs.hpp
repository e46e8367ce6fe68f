#pragma once
// The three data roots (application data, local data, pictures) and the
// settings file paths. `CALYVANE_DATA_DIR` moves all three below one folder
// so a test run never touches the user's real data.
//
// Pure path computations: nothing is created or cached; every call reads the
// environment and the known folders afresh. Only find_settings_dir asks the
// file system whether the settings file exists.
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/error.hpp"
#include "platform/known_folders.hpp"

namespace calyvane {

inline constexpr std::string_view kAppIdentifier = "com.calyvane.app";
inline constexpr std::string_view kDataDirEnv = "CALYVANE_DATA_DIR";
inline constexpr std::string_view kSettingsFileName = "calyvane-settings.json";
inline constexpr std::string_view kSettingsBackupFileName = "calyvane-settings.bak.json";
inline constexpr std::string_view kSettingsCorruptFileName = "calyvane-settings.corrupt.json";

using platform::EnvLookup;

// The override, made absolute; unset or empty -> none. Not trimmed.
std::optional<std::filesystem::path> data_dir_override(const EnvLookup& env = platform::process_env);

// Override/appdata, or RoamingAppData/com.calyvane.app; fails when the
// roaming folder cannot be resolved.
Result<std::filesystem::path> app_data_dir(const EnvLookup& env = platform::process_env);

// app_data_dir joined with "calyvane-settings.json".
Result<std::filesystem::path> settings_file_path(const EnvLookup& env = platform::process_env);

// settings_file_path, or the bare name "calyvane-settings.json" when that
// fails. Every opening of the settings store uses this path.
std::filesystem::path settings_store_path(const EnvLookup& env = platform::process_env);

// Override/local, or LocalAppData/Calyvane, or the relative "./Calyvane".
std::filesystem::path local_data_dir(const EnvLookup& env = platform::process_env);

// The `logs` folder of the local data root.
std::filesystem::path app_logs_dir(const EnvLookup& env = platform::process_env);

// Override/pictures, or Pictures/Calyvane; none when Pictures is unknown.
std::optional<std::filesystem::path> pictures_dir(const EnvLookup& env = platform::process_env);

// The application data folder when a settings file exists in it.
std::optional<std::filesystem::path> find_settings_dir(const EnvLookup& env = platform::process_env);

}  // namespace calyvane
