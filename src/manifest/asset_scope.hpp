#pragma once
// Which local files the asset protocol may hand to a page. The scope names
// folders through variables; a request is allowed only when the file, with
// every symbolic link resolved, lies inside one of those folders (also
// resolved). So a link planted in the library cannot reach the settings
// file, the deployed helper programs or the staged cookie file.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/known_folders.hpp"

namespace calyvane::manifest {

// The folders behind the scope's variables. An absent folder makes every
// pattern that names it match nothing.
struct AssetRoots {
  std::optional<std::filesystem::path> local_data_root;  // $LOCAL_DATA_ROOT
  std::optional<std::filesystem::path> pictures_root;    // $PICTURES_ROOT (saved frames)
  std::optional<std::filesystem::path> videos;           // $VIDEO
  std::optional<std::filesystem::path> downloads;        // $DOWNLOAD
};

// The roots of this user: the local data root and the saved-frames folder
// (both follow CALYVANE_DATA_DIR), and the user's Videos and Downloads.
AssetRoots user_asset_roots(const platform::EnvLookup& env = platform::process_env);

class AssetScope {
 public:
  // Patterns are "$VARIABLE/sub/folder/**" (the folder and everything below
  // it); anything else is ignored.
  AssetScope(const std::vector<std::string>& patterns, const AssetRoots& roots);

  // The manifest's scope over the given roots.
  static AssetScope from_manifest(const AssetRoots& roots);

  // True when `file` exists and its resolved path lies strictly below one
  // of the resolved scope folders.
  bool allows(const std::filesystem::path& file) const;

  // The scope folders as configured (absolute, not yet resolved).
  const std::vector<std::filesystem::path>& folders() const { return folders_; }

 private:
  std::vector<std::filesystem::path> folders_;
};

}  // namespace calyvane::manifest
