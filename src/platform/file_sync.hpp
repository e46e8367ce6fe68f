#pragma once
// Forcing a file's or a folder's content to disk.
#include <filesystem>
#include <system_error>

namespace calyvane::platform {

std::error_code sync_path(const std::filesystem::path& path);

}  // namespace calyvane::platform
