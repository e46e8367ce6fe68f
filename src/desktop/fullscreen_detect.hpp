#pragma once
// The one answer to "does another application cover the desktop right now,
// and how?". A pure query of the desktop with no state; safe on any thread.
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/win_desktop.hpp"
#include "desktop/fullscreen_kind.hpp"

namespace calyvane::wallpaper {

struct FullscreenAnswer {
  bool found = false;
  FullscreenKind kind = FullscreenKind::None;
  friend bool operator==(const FullscreenAnswer&, const FullscreenAnswer&) = default;
};

// Without a scope the whole desktop is judged; with one (a host's own area)
// only the monitors overlapping it by at least 5 % of their area, and only
// their part inside it. `player_pid` is the current video player's process
// id (0 for none): its windows are the wallpaper, not a covering application.
FullscreenAnswer detect_fullscreen(win::WinDesktop& desktop, std::optional<win::Rect> scope,
                                   std::uint32_t player_pid);

// The monitor enumeration step: appends the monitor's full rectangle.
void append_monitor_rect(std::vector<win::Rect>& list, const win::MonitorEntry& monitor);

// The window enumeration step: appends the window's rectangle when it is a
// visible, uncloaked, opaque window that is not the desktop, a wallpaper
// host, the application's own main window ("Calyvane") or the player's.
struct CoveringWindows {
  std::uint32_t own_pid = 0;
  std::uint32_t player_pid = 0;
  std::vector<win::Rect> rects;
};
void collect_covering_window(win::WinDesktop& desktop, win::Hwnd window, CoveringWindows& out);

}  // namespace calyvane::wallpaper
