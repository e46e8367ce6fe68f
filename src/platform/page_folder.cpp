/*
 * Maps a request path to a real file in a folder: the text is checked first, then both paths are
 * resolved and compared.
 */
#include "platform/page_folder.hpp"

#include <algorithm>
#include <string>
#include <system_error>

namespace calyvane::platform {

namespace fs = std::filesystem;

std::optional<fs::path> page_folder_file(const fs::path& folder, std::string_view request_path) {
  std::string rel(request_path);
  while (!rel.empty() && rel.front() == '/') rel.erase(0, 1);
  if (rel.empty() || rel.find('\0') != std::string::npos) return std::nullopt;
  // The leading slashes had to go first, because joining an absolute path to the root would
  // replace the root.
  const fs::path relative(rel);
  for (const auto& part : relative) {
    if (part == "..") return std::nullopt;
  }
  std::error_code ec;
  const fs::path root = fs::canonical(folder, ec);
  if (ec) return std::nullopt;
  const fs::path file = fs::canonical(root / relative, ec);
  if (ec || !fs::is_regular_file(file, ec)) return std::nullopt;
  // Links are resolved: the real file must still lie inside the real folder.
  auto [r, f] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
  // The comparison goes by whole path parts, so /srv/page2/x does not pass for the root /srv/page.
  if (r != root.end()) return std::nullopt;
  return file;
}

}  // namespace calyvane::platform
