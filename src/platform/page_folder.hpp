#pragma once
// Files served to a page from its own folder: the request path names a
// regular file inside the folder, links resolved. ".." parts and links that
// lead out of the folder are refused.
#include <filesystem>
#include <optional>
#include <string_view>

namespace calyvane::platform {

// The file a request path ("/assets/x.js", already percent-decoded) names
// under `folder`; none when it is missing, not a regular file, or outside.
std::optional<std::filesystem::path> page_folder_file(const std::filesystem::path& folder,
                                                      std::string_view request_path);

}  // namespace calyvane::platform
