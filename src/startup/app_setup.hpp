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
