/*
 * Saves the exported settings as indented JSON in the Downloads folder and answers with the path
 * of the new file. The text is completed under a temporary name and then renamed to the first free
 * export name, so earlier exports stay.
 */
#include "commands/settings_export.hpp"

#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "commands/settings.hpp"
#include "core/utf8.hpp"
#include "logging/log.hpp"
#include "platform/files.hpp"
#include "platform/known_folders.hpp"

namespace calyvane::commands {

namespace fs = std::filesystem;

namespace {
// Enough for any folder a person keeps; past it something is wrong.
constexpr unsigned kMaxAttempts = 1000;
}  // namespace

// Attempt 0 is the plain name, attempt 1 gives "calyvane-settings (1).json".
std::string settings_export_file_name(unsigned attempt) {
  if (attempt == 0) return std::string(kSettingsExportFileName);
  return fmt::format("calyvane-settings ({}).json", attempt);
}

Result<fs::path> write_settings_export(const fs::path& folder, const nlohmann::json& settings) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(AppError::from_io(ec));
  // The whole text goes to a temporary file first; it then takes the first
  // free name in one step, so a file that appears meanwhile is not replaced.
  const fs::path temp = platform::atomic_temp_path(folder / kSettingsExportFileName);
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    // With the replace handler invalid UTF-8 is substituted; the default handler would throw.
    out << settings.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    // Closed before the test, because a failed flush may show only then.
    out.close();
    if (!out) {
      fs::remove(temp, ec);
      return fail(AppError::from_io(std::make_error_code(std::errc::io_error)));
    }
  }
  for (unsigned attempt = 0; attempt < kMaxAttempts; ++attempt) {
    const fs::path target = folder / settings_export_file_name(attempt);
    const std::error_code moved = platform::rename_no_replace(temp, target);
    if (!moved) return target;
    // Only a taken name is worth another attempt; any other error ends the export and removes the
    // temporary file.
    if (moved != std::errc::file_exists) {
      fs::remove(temp, ec);
      return fail(AppError::from_io(moved));
    }
  }
  // Reached when all names from attempt 0 to 999 are taken.
  fs::remove(temp, ec);
  return fail(AppError::from_io(std::make_error_code(std::errc::file_exists)));
}

Result<nlohmann::json> save_settings_export(shell::Shell& app) {
  CALYVANE_TRY(auto settings, export_all_settings(app));
  // Refused before the folder is looked up, so no file holding an empty object is written.
  if (!settings.is_object() || settings.empty()) return fail(AppError::coded("E_EXPORT_EMPTY", ""));
  const auto downloads = platform::known_folder(platform::KnownFolder::Downloads);
  if (!downloads) return fail(AppError::coded("E_DOWNLOADS_FOLDER_UNKNOWN", ""));
  CALYVANE_TRY(auto written, write_settings_export(*downloads, settings));
  const std::string path = utf8::make_lossy(written.native());
  log::info("SETTINGS", "Settings exported", {{"path", path}});
  return path;
}

}  // namespace calyvane::commands
