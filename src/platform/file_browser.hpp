#pragma once
// Shows a folder or file in the system's file browser. The program is
// started with the path as its one argument and not waited for; only a
// failure to start it is reported.
#include <string_view>

#include "core/error.hpp"

namespace calyvane::platform {

Result<void> open_in_explorer(std::string_view path);

}  // namespace calyvane::platform
