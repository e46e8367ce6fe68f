/*
 * Gives each FullscreenKind two fixed spellings, one for JSON and one for log lines, and lets
 * nlohmann::json convert the enum through the first.
 */
#include "desktop/fullscreen_kind.hpp"

#include <nlohmann/json.hpp>

namespace calyvane::wallpaper {

std::string_view fullscreen_kind_json(FullscreenKind kind) {
  switch (kind) {
    case FullscreenKind::None: return "none";
    case FullscreenKind::D3DFullscreen: return "d3_d_fullscreen";
    case FullscreenKind::FullscreenApp: return "fullscreen_app";
    case FullscreenKind::ForegroundCovers: return "foreground_covers";
    case FullscreenKind::DesktopCovered: return "desktop_covered";
  }
  // Reached only by a value outside the enumerators, such as a cast number.
  return "none";
}

std::string_view fullscreen_kind_name(FullscreenKind kind) {
  switch (kind) {
    case FullscreenKind::None: return "None";
    case FullscreenKind::D3DFullscreen: return "D3DFullscreen";
    case FullscreenKind::FullscreenApp: return "FullscreenApp";
    case FullscreenKind::ForegroundCovers: return "ForegroundCovers";
    case FullscreenKind::DesktopCovered: return "DesktopCovered";
  }
  return "None";
}

// The library finds this by argument-dependent lookup, so it must stay in the enum's namespace.
void to_json(nlohmann::json& j, FullscreenKind kind) { j = std::string(fullscreen_kind_json(kind)); }

}  // namespace calyvane::wallpaper
