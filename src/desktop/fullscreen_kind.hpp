#pragma once
// What covers the desktop, as the fullscreen detection answers it.
#include <cstdint>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace calyvane::wallpaper {

enum class FullscreenKind : std::uint8_t {
  None = 0,
  D3DFullscreen = 1,     // exclusive Direct3D fullscreen reported by the shell
  FullscreenApp = 2,     // the foreground window covers its whole monitor
  ForegroundCovers = 3,  // it covers the work area, the rest is covered too
  DesktopCovered = 4,    // visible windows together cover every region
};

// The text sent to the front end: "none", "d3_d_fullscreen", "fullscreen_app",
// "foreground_covers", "desktop_covered".
std::string_view fullscreen_kind_json(FullscreenKind kind);
// The name log lines use: "None", "D3DFullscreen", ...
std::string_view fullscreen_kind_name(FullscreenKind kind);

void to_json(nlohmann::json& j, FullscreenKind kind);

}  // namespace calyvane::wallpaper
