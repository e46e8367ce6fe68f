#pragma once
// Small window operations the wallpaper code shares: the virtual screen and
// monitor bounds, and the legacy mode's turning of the application's web-view
// window into a desktop wallpaper (child styles, placement, clip) and back.
//
// The legacy operations take the window's native handle as the application
// shell gave it, none when it could not, and then leave everything alone.
// They act on the window's container: its parent, or the window itself when
// it has none. Every window call is best effort and reported only in the log.
#include <cstdint>
#include <optional>

#include "platform/win_desktop.hpp"
#include "desktop/monitor_rect.hpp"

namespace calyvane::wallpaper {

// Style masks of attach and detach.
inline constexpr std::uint32_t kAttachStyleKeep = 0x3930FFFF;
inline constexpr std::uint32_t kAttachStyleSet = 0x46000000;  // WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN
inline constexpr std::uint32_t kAttachExStyleSet = 0x08000080;  // WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW
inline constexpr std::uint32_t kDetachStyleKeep = 0x3FFFFFFF;
inline constexpr std::uint32_t kDetachStyleSet = 0x80000000;  // WS_POPUP
inline constexpr std::uint32_t kDetachStyleKeep2 = 0xB9FFFFFF;
inline constexpr std::uint32_t kDetachExStyleKeep = 0xF7FFFF7F;
// SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED
inline constexpr std::uint32_t kFrameChangedFlags = 0x0037;

MonitorRect virtual_screen_bounds(win::Displays& displays);

// The full rectangle of the monitor holding most of `window`, or of the
// primary monitor when none does; none when its information is unavailable.
std::optional<MonitorRect> primary_monitor_bounds(win::Displays& displays, win::Hwnd window);

void apply_attach_styles(win::WinDesktop& desktop, std::optional<win::Hwnd> window);
void position_container(win::WinDesktop& desktop, std::optional<win::Hwnd> window, std::int32_t width,
                        std::int32_t height);
void set_clip_region(win::WinDesktop& desktop, std::optional<win::Hwnd> window, std::int32_t width,
                     std::int32_t height);
void clear_clip_region(win::WinDesktop& desktop, std::optional<win::Hwnd> window);
void apply_detach_styles(win::WinDesktop& desktop, std::optional<win::Hwnd> window);

}  // namespace calyvane::wallpaper
