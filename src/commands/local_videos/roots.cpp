// The user-added folders: listing, adding and removing them. Each change is
// a read-modify-write of the store key under `roots_lock`, followed by a
// reload so that the folders count at once.
#include "commands/local_videos/local_videos.hpp"
#include "commands/local_videos/path_checks.hpp"
#include "core/utf8.hpp"
#include "settings/store_helpers.hpp"

namespace calyvane::commands {

namespace fs = std::filesystem;

namespace {

Result<void> save_local_video_roots(const std::vector<std::string>& roots) {
  return store_set_value(kLocalVideoRootsKey, roots);
}

// Saves before it reloads, so a failed save returns early and the folders in use stay as they
// were. Both callers hold `roots_lock` here.
Result<nlohmann::json> save_and_reload(const std::vector<std::string>& roots) {
  CALYVANE_TRY_VOID(save_local_video_roots(roots));
  reload_user_roots();
  return nlohmann::json(roots);
}

}  // namespace

Result<nlohmann::json> get_local_video_roots() {
  CALYVANE_TRY(auto roots, read_local_video_roots());
  return nlohmann::json(roots);
}

Result<nlohmann::json> add_local_video_root(LocalVideosState& state, std::string_view path) {
  CALYVANE_TRY_VOID(reject_unsafe_path(path));
  // The canonical text is what gets stored, so two spellings of one folder become the same string
  // and the duplicate test below catches them.
  auto canonical = canonical_path(fs::path(path));
  if (!canonical) return fail_coded("E_PATH_RESOLVE", canonical.error().message());
  const std::string text = utf8::make_lossy(canonical->native());
  std::error_code ec;
  if (!fs::is_directory(*canonical, ec)) return fail_coded("E_PATH_FORBIDDEN", "not a directory");

  // The list has to be read under the lock: two adds at once could otherwise each write back a
  // list without the other's folder.
  std::lock_guard lock(state.roots_lock);
  CALYVANE_TRY(auto roots, read_local_video_roots());
  if (std::find(roots.begin(), roots.end(), text) == roots.end()) roots.push_back(text);
  return save_and_reload(roots);
}

Result<nlohmann::json> remove_local_video_root(LocalVideosState& state, std::string_view path) {
  std::lock_guard lock(state.roots_lock);
  CALYVANE_TRY(auto roots, read_local_video_roots());
  // The text is compared as given, without resolving it, so a folder that no longer exists can
  // still be removed. An unknown path removes nothing and still succeeds.
  std::erase(roots, std::string(path));
  return save_and_reload(roots);
}

}  // namespace calyvane::commands
