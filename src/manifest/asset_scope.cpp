/*
 * Decides whether a file may be served by comparing its resolved path with a list of allowed
 * folders. The constructor expands each pattern's variable into an absolute folder and drops
 * patterns it cannot use, so an empty list allows nothing. allows then resolves both the file and
 * the folders through the file system and compares them by component.
 */
#include "manifest/asset_scope.hpp"

#include <algorithm>
#include <string_view>

#include "manifest/app_manifest.hpp"
#include "platform/data_dirs.hpp"

namespace calyvane::manifest {
namespace fs = std::filesystem;

namespace {

std::optional<fs::path> root_for(std::string_view variable, const AssetRoots& roots) {
  if (variable == "$LOCAL_DATA_ROOT") return roots.local_data_root;
  if (variable == "$PICTURES_ROOT") return roots.pictures_root;
  if (variable == "$VIDEO") return roots.videos;
  if (variable == "$DOWNLOAD") return roots.downloads;
  return std::nullopt;
}

// Lexical containment of two normalised absolute paths, by whole components.
bool is_below(const fs::path& file, const fs::path& folder) {
  // Comparing components keeps /a/bc/x out of /a/b, which a plain text prefix would let in. A file
  // equal to the folder is refused, as nothing is left after the match.
  auto f = file.begin();
  for (auto it = folder.begin(); it != folder.end(); ++it, ++f) {
    if (it->empty()) continue;  // trailing separator
    if (f == file.end() || *f != *it) return false;
  }
  return f != file.end();
}

}  // namespace

AssetRoots user_asset_roots(const platform::EnvLookup& env) {
  return AssetRoots{
      .local_data_root = local_data_dir(env),
      .pictures_root = pictures_dir(env),
      .videos = platform::known_folder(platform::KnownFolder::Videos, env),
      .downloads = platform::known_folder(platform::KnownFolder::Downloads, env),
  };
}

AssetScope::AssetScope(const std::vector<std::string>& patterns, const AssetRoots& roots) {
  for (const auto& pattern : patterns) {
    constexpr std::string_view kAll = "/**";
    if (pattern.size() < kAll.size() || !pattern.ends_with(kAll) || !pattern.starts_with('$')) continue;
    std::string_view body(pattern.data(), pattern.size() - kAll.size());
    const auto slash = body.find('/');
    const auto variable = body.substr(0, slash);
    auto root = root_for(variable, roots);
    if (!root || root->empty()) continue;
    fs::path folder = *root;
    if (slash != std::string_view::npos) {
      const auto rest = body.substr(slash + 1);
      // Refuses two dots anywhere, even inside a name such as "a..b".
      if (rest.find("..") != std::string_view::npos) continue;
      folder /= fs::path(std::string(rest));
    }
    std::error_code ec;
    fs::path absolute = fs::absolute(folder, ec);
    if (ec || absolute.empty()) continue;
    folders_.push_back(absolute.lexically_normal());
  }
}

AssetScope AssetScope::from_manifest(const AssetRoots& roots) {
  const auto& m = app_manifest();
  if (!m.asset_protocol_enabled) return AssetScope({}, roots);
  return AssetScope(m.asset_scope, roots);
}

bool AssetScope::allows(const fs::path& file) const {
  if (file.empty() || !file.is_absolute()) return false;
  std::error_code ec;
  // Fails for a path that does not exist, so a missing file is refused here.
  const fs::path resolved = fs::canonical(file, ec);
  if (ec) return false;
  if (!fs::is_regular_file(resolved, ec) || ec) return false;
  // Folders are resolved at each check: they may be created, or replaced
  // by links, after the scope was built.
  return std::any_of(folders_.begin(), folders_.end(), [&](const fs::path& folder) {
    std::error_code fec;
    // Unlike canonical, this accepts a folder that does not exist yet.
    const fs::path real = fs::weakly_canonical(folder, fec);
    return !fec && is_below(resolved, real.lexically_normal());
  });
}

}  // namespace calyvane::manifest
