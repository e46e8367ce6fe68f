#pragma once
// The settings export saved by the native side into the user's Downloads
// folder: the web view refuses a page's own download, so the popup asks for
// the file instead of offering it.
#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "platform/shell/shell.hpp"

namespace calyvane::commands {

inline constexpr std::string_view kSettingsExportFileName = "calyvane-settings.json";

// The name for the n-th try: "calyvane-settings.json", then
// "calyvane-settings (1).json", "calyvane-settings (2).json", ...
std::string settings_export_file_name(unsigned attempt);

// Writes the object, indented by two spaces, under the first of those names
// that nothing in `folder` holds yet (created when missing); an existing file
// is never replaced. Answers the path written.
Result<std::filesystem::path> write_settings_export(const std::filesystem::path& folder, const nlohmann::json& settings);

// `save_settings_export`: the export of `export_all_settings` into the
// Downloads folder; an empty export is refused (no empty backup is offered).
Result<nlohmann::json> save_settings_export(shell::Shell& app);

}  // namespace calyvane::commands
