// The wallpaper host's role body. The host process is not built yet: it
// returns at once, so such a process only passes the guard. The
// application's body is in app_run.cpp.
#include "startup/role.hpp"

namespace calyvane {

int run_wallpaper_host(const std::vector<std::string>&) { return 0; }

}  // namespace calyvane
