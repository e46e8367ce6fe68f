#pragma once
// Shows a folder or file in the system's file browser. The program is
// started with the path as its one argument and not waited for; only a
// failure to start it is reported.
#include <filesystem>
#include <string_view>

#include "core/error.hpp"

namespace calyvane::platform {

Result<void> open_in_explorer(std::string_view path);

// Shows one existing file or folder selected in the file browser: through
// the desktop's file-manager service (ShowItems) when it answers, otherwise
// by opening the item's parent folder with the opener above. The item itself
// is never handed to the opener, which would play or run it.
Result<void> show_item_in_file_browser(const std::filesystem::path& item);

}  // namespace calyvane::platform
