#pragma once
// The choice of role from the command line: the application, or a
// wallpaper host process started by it from the same executable.
#include <string>
#include <string_view>
#include <vector>

namespace calyvane {

inline constexpr std::string_view kWallpaperHostSwitch = "--wallpaper-host";

enum class Role { Application, WallpaperHost };

// WallpaperHost when any argument (program path included) is exactly the
// switch, case-sensitive and whole.
Role choose_role(const std::vector<std::string>& args);

// The two entry points. The wallpaper host gets the whole argument list; its
// return makes the process end with code 0.
int run_wallpaper_host(const std::vector<std::string>& args);
int run_application(const std::vector<std::string>& args);

}  // namespace calyvane
