#pragma once
// Names the calling thread for debuggers and process listings (truncated to
// what the system keeps).
#include <string_view>

namespace calyvane::platform {

void set_current_thread_name(std::string_view name);

}  // namespace calyvane::platform
