#pragma once
// The player's windows on this platform's real desktop. On Linux the video
// goes into a desktop-level X window of ours (window type DESKTOP, below all
// others, no taskbar entry, never focused) over the monitor, handed to the
// player as its drawing window. Implemented by the desktop adapter, which
// only the application links.
#include <functional>
#include <memory>
#include <optional>

#include "platform/player_windows.hpp"

namespace calyvane::platform {

// `monitor`: the rectangle to cover (the primary monitor); none: the whole
// screen. Without a display server the player keeps its own window.
std::shared_ptr<PlayerWindows> make_desktop_player_windows(std::function<std::optional<win::Rect>()> monitor);

}  // namespace calyvane::platform
