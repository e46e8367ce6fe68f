/*
 * Computes the application's folders from an environment lookup. Each root tries the override
 * first, then a known folder. When that folder is unknown, application data fails, pictures gives
 * none, and local data and the video cache fall back to the current directory.
 */
#include "platform/data_dirs.hpp"
#include "platform/video_cache_dir.hpp"

#include <system_error>

namespace calyvane {

namespace fs = std::filesystem;

std::optional<fs::path> data_dir_override(const EnvLookup& env) {
  // data() is a valid C string here because the view covers a whole literal.
  auto raw = env(kDataDirEnv.data());
  if (!raw || raw->empty()) return std::nullopt;
  std::error_code ec;
  fs::path abs = fs::absolute(fs::path(*raw), ec);
  // If the path cannot be made absolute, the raw value still counts as the override, so callers do
  // not fall through to the user's real folders.
  if (ec) return fs::path(*raw);
  return abs.lexically_normal();
}

Result<fs::path> app_data_dir(const EnvLookup& env) {
  if (auto o = data_dir_override(env)) return *o / "appdata";
  auto roaming = platform::known_folder(platform::KnownFolder::RoamingAppData, env);
  if (!roaming) return fail_message("unknown path: the application data folder cannot be resolved");
  return *roaming / kAppIdentifier;
}

Result<fs::path> settings_file_path(const EnvLookup& env) {
  CALYVANE_TRY(fs::path dir, app_data_dir(env));
  return dir / kSettingsFileName;
}

fs::path settings_store_path(const EnvLookup& env) {
  auto p = settings_file_path(env);
  return p ? *p : fs::path(kSettingsFileName);
}

fs::path local_data_dir(const EnvLookup& env) {
  if (auto o = data_dir_override(env)) return *o / "local";
  auto local = platform::known_folder(platform::KnownFolder::LocalAppData, env);
  return (local ? *local : fs::path(".")) / "Calyvane";
}

fs::path app_logs_dir(const EnvLookup& env) { return local_data_dir(env) / "logs"; }

std::optional<fs::path> pictures_dir(const EnvLookup& env) {
  if (auto o = data_dir_override(env)) return *o / "pictures";
  auto pictures = platform::known_folder(platform::KnownFolder::Pictures, env);
  if (!pictures) return std::nullopt;
  return *pictures / "Calyvane";
}

std::optional<fs::path> find_settings_dir(const EnvLookup& env) {
  auto dir = app_data_dir(env);
  if (!dir) return std::nullopt;
  std::error_code ec;
  (void)fs::status(*dir / kSettingsFileName, ec);
  // Any error of the status query, not just a missing file, gives none; the error_code overload
  // keeps it from throwing.
  if (ec) return std::nullopt;
  return *dir;
}

// Under the override the cache sits beside "local", not inside it; otherwise it shares the folder
// that local_data_dir returns.
fs::path online_video_cache_dir(const EnvLookup& env) {
  if (auto o = data_dir_override(env)) return *o / "cache" / "video_cache";
  auto local = platform::known_folder(platform::KnownFolder::LocalAppData, env);
  return (local ? *local : fs::path(".")) / "Calyvane" / "video_cache";
}

}  // namespace calyvane
