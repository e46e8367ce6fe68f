/*
 * Tells whether standard output goes to a terminal.
 */
#include "platform/terminal.hpp"

#include <unistd.h>

namespace calyvane::platform {

bool stdout_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

}  // namespace calyvane::platform
