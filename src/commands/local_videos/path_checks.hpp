#pragma once
// Which local files the library and the player may touch: a refusal of
// unsafe path forms, the allowed folders (the library folder, the user's
// Videos and Downloads folders, the folders the user added) and the
// containment test on canonical paths, compared whole component by whole
// component so that a sibling "VideosOld" is not inside "Videos".
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/error.hpp"
#include "platform/known_folders.hpp"

namespace calyvane::commands {

inline constexpr std::string_view kLocalVideoRootsKey = "localVideoRoots";

// The path as UTF-8 text (invalid sequences replaced by U+FFFD), without a
// "\\?\" prefix that stands right before a drive letter and a colon.
std::string display_path(const std::filesystem::path& path);
std::string display_path_text(std::string_view text);

// "[E_PATH_FORBIDDEN]" for a text that begins with two slashes or two
// backslashes (network and verbatim forms) or holds a control character
// other than TAB.
Result<void> reject_unsafe_path(std::string_view text);

// The canonical form (every link resolved) of an existing path.
std::expected<std::filesystem::path, std::error_code> canonical_path(const std::filesystem::path& path);

// True when `root` is `path` or one of its ancestors, whole components
// compared exactly. Both are taken as given (callers pass canonical forms).
bool path_within(const std::filesystem::path& path, const std::filesystem::path& root);

// A media folder the user keeps (Videos, Downloads): absent when the desktop
// names none, when it does not exist, or when it is "/" or the home folder
// itself, which would allow everything.
std::optional<std::filesystem::path> user_media_folder(platform::KnownFolder folder);

// The library folder, the Videos and Downloads folders when usable, then the
// user-added folders, in that order.
std::vector<std::filesystem::path> allowed_roots(const std::filesystem::path& library_dir);

// Each root made canonical now (a root that cannot be is skipped); true at
// the first that contains `canonical`.
bool is_within_roots(const std::filesystem::path& canonical, const std::vector<std::filesystem::path>& roots);

// The roots through display_path joined with ", " (error details).
std::string roots_text(const std::vector<std::filesystem::path>& roots);

// The process-wide list of user-added folders (canonical paths).
std::vector<std::filesystem::path> user_video_roots();
void set_user_video_roots(std::vector<std::filesystem::path> roots);

// The store key `localVideoRoots`: `fallback` when absent, E_STORE_PARSE for
// anything but a list of texts, the store's own error when it cannot open.
Result<std::vector<std::string>> read_local_video_roots(std::vector<std::string> fallback = {});

// Rebuilds user_video_roots from the store: unreadable values count as no
// folders, folders that cannot be made canonical are skipped.
void reload_user_roots();

}  // namespace calyvane::commands
