#pragma once
// The setup routine the shell runs once on its main thread before any other
// event: logging, the settings file check, the shared state in its fixed
// order, the tray, the two windows, the wallpaper and the background
// services, in seven logged steps; then the first-run popup.
#include <functional>
#include <memory>

#include "core/error.hpp"
#include "logging/init_logging.hpp"
#include "platform/shell/shell.hpp"
#include "startup/setup_services.hpp"

namespace calyvane {

inline constexpr std::string_view kTrayId = "main";
inline constexpr std::string_view kFirstRunKey = "firstRunShown";
inline constexpr std::string_view kLegacyWallpaperEnv = "CALYVANE_LEGACY_WALLPAPER";
inline constexpr double kDefaultPopupWidth = 780;
inline constexpr double kDefaultPopupHeight = 660;

struct SetupOptions {
  // Starts the logging system; the default logs to the `logs` folder of the
  // local data root and sends the live feed through the shell's events.
  std::function<std::unique_ptr<LoggingSystem>(shell::Shell&)> start_logging;
};

Result<void> run_setup(shell::Shell& shell, std::shared_ptr<SetupServices> services, const SetupOptions& options = {});

// The two parts of run_setup that give the commands what they work with,
// for a program that answers commands without the application's windows
// (the command-line tool):
//
// Logging as setup starts it, first of all: the log manager and the filter
// handle registered, the live feed sent through the shell's events. Ended
// by stop_setup_logging().
void start_setup_logging(shell::Shell& shell, const SetupOptions& options = {});
// Step 3: the shared state in its fixed order (the helper programs, the
// video state with the online-video cache, the local library and its folder
// watcher, the player, YouTube, the system state, the cleanup coordinator,
// the catalog sources), then the user's stored pause. Whatever of it would
// reach the desktop comes from `services` and is left out where unset.
void init_shared_state(shell::Shell& shell, SetupServices& services);

// The logging system setup started (it lives as long as the process);
// tests stop it between runs.
LoggingSystem* setup_logging_system();
void stop_setup_logging();

// The tray's image: 32 x 32 RGBA.
shell::RgbaImage tray_icon_image();

// The handle of the tray's native menu, once Step 4 has stored it.
std::uintptr_t tray_menu_handle();

// The real device-pixel ratio of the primary monitor (1 until Step 5).
double real_device_pixel_ratio();

}  // namespace calyvane
