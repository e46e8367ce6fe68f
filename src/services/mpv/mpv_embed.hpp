#pragma once
// Finding the player's window among a process's top-level windows and
// embedding it as a child of a desktop window behind the icons, over the
// target's monitor. Works on the Windows desktop port.
#include <cstdint>
#include <optional>

#include "core/error.hpp"
#include "platform/win_desktop.hpp"

namespace calyvane::mpv {

inline constexpr std::uint32_t kEmbeddedStyle = 0x56000000;  // CHILD | VISIBLE | CLIPSIBLINGS | CLIPCHILDREN
inline constexpr std::int32_t kEmbedTolerance = 16;

// The visible top-level window of `pid` whose class begins with "mpv" (any
// case, more than two characters), else its first visible window, else none.
std::optional<win::Hwnd> find_mpv_window(win::WindowTree& tree, std::uint32_t pid);

// Re-parents `window` into `target`, makes it a plain child, and stretches it
// over the target's monitor. When the target's client area does not start at
// the monitor origin the player is offset inside the target rather than the
// target moved: a shell window is never moved or raised. Fails when the
// re-parenting or a style write fails, or when the player ends up more than
// 16 px away from the monitor origin.
Result<void> embed_mpv_window(win::WinDesktop& desktop, win::Hwnd target, win::Hwnd window);

}  // namespace calyvane::mpv
