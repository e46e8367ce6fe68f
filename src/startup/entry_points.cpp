// The role bodies. The host process and the application shell are not
// built yet: both return at once, so a process only passes the guard.
#include "startup/role.hpp"

namespace calyvane {

int run_wallpaper_host(const std::vector<std::string>&) { return 0; }

int run_application(const std::vector<std::string>&) { return 0; }

}  // namespace calyvane
