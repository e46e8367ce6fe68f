#pragma once
// The install on Linux: the package is a compressed archive of the install
// folder. It is unpacked into a new folder named after its version beside
// the running one, and the "current" link of the install root is switched to
// it in one rename.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace calyvane::app_update {

// Unpacks `package` into `root`/`version` (through a staging folder, so a
// failed unpack leaves nothing half-written under that name) and points
// `root`/current at it. Entries that would land outside the new folder
// (absolute paths, "..", links leaving it) fail the whole install.
std::expected<std::filesystem::path, std::string> unpack_and_switch(const std::filesystem::path& root,
                                                                   std::string_view version,
                                                                   std::string_view package);

}  // namespace calyvane::app_update
