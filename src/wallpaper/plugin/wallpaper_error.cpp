/*
 * Builds plug-in errors from system error codes and turns each kind into the text a failed command
 * answers, using only the fields that kind fills in.
 */
#include "wallpaper/plugin/wallpaper_error.hpp"

#include <fmt/format.h>

#include "platform/win_types.hpp"

namespace calyvane::wallpaper {

WallpaperError WallpaperError::windows_last_error(std::uint32_t code) {
  const std::int32_t hr = win::hresult_from_win32(code);
  // Keeps both forms of the code: the system's message as detail and the HRESULT that text()
  // appends.
  return {Kind::Windows, win::system_error_message(code), {}, hr};
}

std::string os_error_text(std::uint32_t code) {
  return fmt::format("{} (os error {})", win::system_error_message(code), code);
}

std::string WallpaperError::text() const {
  switch (kind) {
    case Kind::Io:
    case Kind::Shell: return detail;
    // The cast makes a failure print as its usual unsigned code: -2147024891 becomes 0x80070005
    // rather than a negative hex number.
    case Kind::Windows: return fmt::format("{} (0x{:08X})", detail, static_cast<std::uint32_t>(hresult));
    case Kind::WindowNotFound: return fmt::format("window with label \"{}\" not found", detail);
    case Kind::MonitorNotFound: return fmt::format("monitor \"{}\" not found", detail);
    case Kind::WallpaperImage: return "wallpaper image operation failed: " + detail;
    case Kind::HelperThread: return "wallpaper helper thread failed to start";
    case Kind::HelperWindow: return "wallpaper helper window could not be created";
    case Kind::Unsupported: return fmt::format("\"{}\" is not supported on this platform: {}", detail, reason);
    case Kind::MainThread: return "failed to run on main thread";
    case Kind::ProgmanWindowNotFound: return "Progman window not found";
    case Kind::WorkerWindowNotFound: return "WorkerW window not found";
    case Kind::SubclassFailed: return "failed to subclass window procedure";
  }
  // Reached only by a value outside the enumerators; a new kind needs its own case above.
  return "unknown wallpaper error";
}

}  // namespace calyvane::wallpaper
