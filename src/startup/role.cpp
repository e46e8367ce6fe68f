/*
 * Chooses the process role by one search; the switch's position and repeats don't matter.
 */
#include "startup/role.hpp"

#include <algorithm>

namespace calyvane {

Role choose_role(const std::vector<std::string>& args) {
  return std::ranges::find(args, kWallpaperHostSwitch) != args.end() ? Role::WallpaperHost : Role::Application;
}

}  // namespace calyvane
