/*
 * Names, cleans up and describes the download's files: the suffix helpers work on paths alone,
 * while the guard's destructor deletes.
 */
#include "commands/catalog_files.hpp"

#include <system_error>

#include <fmt/format.h>

#include "logging/log.hpp"

namespace calyvane::commands {

std::filesystem::path with_part_suffix(const std::filesystem::path& path) {
  return std::filesystem::path(path.native() + std::string(kPartSuffix));
}

std::filesystem::path strip_part_suffix(const std::filesystem::path& path) {
  // The extension includes its dot, as the constant does, so "Rain.mp4.part" becomes "Rain.mp4".
  if (path.extension().native() == kPartSuffix) {
    std::filesystem::path out = path;
    out.replace_extension();
    return out;
  }
  return path;
}

PartialFileGuard::~PartialFileGuard() {
  if (!path_) return;
  const std::filesystem::path p = std::move(*path_);
  path_.reset();
  std::error_code ec;
  // Uses the non-throwing form, since this runs in a destructor. A file already gone gives false
  // without an error code, hence the fixed text below.
  if (std::filesystem::remove(p, ec) && !ec) {
    log::warn("CATALOG", fmt::format("🧹 Removed partial download {}", p.string()));
  } else {
    log::warn("CATALOG", fmt::format("Cleanup of partial download {} failed: {}", p.string(),
                                     ec ? ec.message() : std::string("No such file or directory")));
  }
}

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

std::string visible_or_empty(const std::optional<std::string>& v) {
  if (!v) return {};
  // Unsigned, so bytes above 127 fail the range test instead of turning negative.
  for (const unsigned char c : *v) {
    if (c != '\t' && (c < 32 || c > 126)) return {};
  }
  return *v;
}

}  // namespace calyvane::commands
