#include "platform/gtk/webkit_env.hpp"

#include <cstdlib>

namespace calyvane::platform {

void settle_webkit_environment() {
  // The engine only asks whether the variable is there.
  ::setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", 0);
}

}  // namespace calyvane::platform
