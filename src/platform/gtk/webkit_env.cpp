#include "platform/gtk/webkit_env.hpp"

#include <cstdlib>

namespace calyvane::platform {

void settle_webkit_environment() {
  // Not overwritten: a value the user set (0 to keep the watcher) wins.
  ::setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", 0);
}

}  // namespace calyvane::platform
