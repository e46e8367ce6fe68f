/*
 * Decides whether a local path lies in a folder the library may use, and keeps the process-wide
 * list of user-added folders. Stored folder texts are made canonical on reload and replace that
 * list; allowed_roots then joins a copy of it to the library and media folders, and
 * is_within_roots tests a path against the result. The containment test reads no links itself, so
 * the path must already be canonical.
 */
#include "commands/local_videos/path_checks.hpp"

#include <mutex>
#include <shared_mutex>

#include "core/utf8.hpp"
#include "settings/store_helpers.hpp"

namespace calyvane::commands {

namespace fs = std::filesystem;

namespace {

// Guards g_user_roots. Readers leave with a copy, so no lock is held during the file system calls
// made on the roots.
std::shared_mutex g_roots_mutex;
std::vector<fs::path> g_user_roots;

bool ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

std::string display_path_text(std::string_view text) {
  std::string out = utf8::make_lossy(text);
  // "\\?\C:\a" becomes "C:\a", while "\\?\UNC\x" stays whole because its sixth character is not a
  // colon.
  if (out.size() >= 6 && out.starts_with("\\\\?\\") && ascii_letter(out[4]) && out[5] == ':') out.erase(0, 4);
  return out;
}

std::string display_path(const fs::path& path) { return display_path_text(path.native()); }

Result<void> reject_unsafe_path(std::string_view text) {
  if (text.size() >= 2 && ((text[0] == '\\' && text[1] == '\\') || (text[0] == '/' && text[1] == '/'))) {
    return fail_coded("E_PATH_FORBIDDEN", "");
  }
  // Checks code points, not bytes: "À" is C3 80 in UTF-8, and a byte test would take its 80 for a
  // control character.
  for (char32_t c : utf8::decode_lossy(text)) {
    if (c == U'\t') continue;
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return fail_coded("E_PATH_FORBIDDEN", "");
  }
  return {};
}

std::expected<fs::path, std::error_code> canonical_path(const fs::path& path) {
  std::error_code ec;
  auto out = fs::canonical(path, ec);
  if (ec) return std::unexpected(ec);
  return out;
}

bool path_within(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    // A trailing separator shows up as an empty last component.
    if (r->empty() && std::next(r) == root.end()) return true;
    // A path that ends first is an ancestor of the root, not inside it: "/a" fails against "/a/b".
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

std::optional<fs::path> user_media_folder(platform::KnownFolder folder) {
  auto found = platform::known_folder(folder);
  if (!found || found->empty()) return std::nullopt;
  std::error_code ec;
  if (!fs::is_directory(*found, ec)) return std::nullopt;
  auto canonical = canonical_path(*found);
  if (!canonical || *canonical == fs::path("/")) return std::nullopt;
  if (auto home = platform::known_folder(platform::KnownFolder::Profile)) {
    auto home_canonical = canonical_path(*home);
    // Comparing canonical forms also catches a media folder that is a link to the home folder.
    if (home_canonical && *home_canonical == *canonical) return std::nullopt;
  }
  return found;
}

std::vector<fs::path> allowed_roots(const fs::path& library_dir) {
  std::vector<fs::path> roots{library_dir};
  if (auto v = user_media_folder(platform::KnownFolder::Videos)) roots.push_back(*v);
  if (auto d = user_media_folder(platform::KnownFolder::Downloads)) roots.push_back(*d);
  for (auto& r : user_video_roots()) roots.push_back(std::move(r));
  return roots;
}

bool is_within_roots(const fs::path& canonical, const std::vector<fs::path>& roots) {
  for (const auto& root : roots) {
    // Resolved at each call, so a root that is a link matches by its present target.
    auto c = canonical_path(root);
    if (c && path_within(canonical, *c)) return true;
  }
  return false;
}

std::string roots_text(const std::vector<fs::path>& roots) {
  std::string out;
  for (const auto& r : roots) {
    if (!out.empty()) out += ", ";
    out += display_path(r);
  }
  return out;
}

std::vector<fs::path> user_video_roots() {
  std::shared_lock lock(g_roots_mutex);
  return g_user_roots;
}

void set_user_video_roots(std::vector<fs::path> roots) {
  std::unique_lock lock(g_roots_mutex);
  g_user_roots = std::move(roots);
}

Result<std::vector<std::string>> read_local_video_roots(std::vector<std::string> fallback) {
  return store_get_or_default<std::vector<std::string>>(kLocalVideoRootsKey, std::move(fallback));
}

void reload_user_roots() {
  auto texts = read_local_video_roots();
  std::vector<fs::path> roots;
  if (texts) {
    for (const auto& t : *texts) {
      if (auto c = canonical_path(t)) roots.push_back(std::move(*c));
    }
  }
  // Swapped in whole, so a reader gets the old list or the new one, never a part.
  set_user_video_roots(std::move(roots));
}

}  // namespace calyvane::commands
