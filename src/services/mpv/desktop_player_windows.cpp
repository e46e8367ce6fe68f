/*
 * Finds the player's window by process id, embeds it and picks or checks its target, handing one
 * stored lookup to free functions.
 */
#include "services/mpv/desktop_player_windows.hpp"

#include "services/mpv/mpv_embed.hpp"

namespace calyvane::mpv {

std::optional<win::Hwnd> DesktopPlayerWindows::find_window(std::uint32_t pid) {
  return find_mpv_window(lookup_.desktop, pid);
}

Result<void> DesktopPlayerWindows::embed(win::Hwnd target, win::Hwnd window) {
  return embed_mpv_window(lookup_.desktop, target, window);
}

Result<std::optional<win::Hwnd>> DesktopPlayerWindows::default_target() { return wallpaper::get_worker_hwnd(lookup_); }

bool DesktopPlayerWindows::is_desktop_target(win::Hwnd target) {
  // The second check is asked only when the first holds.
  return lookup_.desktop.is_window(target) && wallpaper::is_shell_window(lookup_.desktop, target);
}

}  // namespace calyvane::mpv
