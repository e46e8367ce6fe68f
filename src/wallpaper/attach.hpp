#pragma once
// Re-attachment after a display change: the hosts by one supervisor pass,
// the video player by embedding its window again into the desktop's
// wallpaper window (sized to the new monitor), or, when its window is gone,
// by starting it again on the same source. Runs to its end on the display
// monitor's consumer; every failure is logged here.
#include <functional>

#include "wallpaper/host_supervisor.hpp"

namespace calyvane::mpv {
struct MpvState;
}

namespace calyvane::wallpaper {

inline constexpr std::string_view kAttachTarget = "WALLPAPER";

struct RepositionDeps {
  WallpaperHost* hosts = nullptr;  // none: no host supervision (legacy)
  std::function<void(const HostPassResult&)> emit_host_failed;
  mpv::MpvState* player = nullptr;  // none: no player state
};

void reposition_wallpaper(const RepositionDeps& deps);

}  // namespace calyvane::wallpaper
