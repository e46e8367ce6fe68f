#pragma once
// How the player's video window reaches the desktop window behind the icons
// on this desktop: what the player needs on its command line, how its window
// is found and embedded, which target a launch uses by default, and which
// handles a page may name as a target. The Windows logic works on the desktop
// port (services/mpv/desktop_player_windows); on Linux the video lands in a
// desktop-level window of ours (platform/gtk).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "platform/win_types.hpp"

namespace calyvane::platform {

class PlayerWindows {
 public:
  virtual ~PlayerWindows() = default;

  // Extra player arguments for a launch into `target` (none: own window).
  virtual std::vector<std::string> display_args(std::optional<win::Hwnd> target) = 0;
  // The player's window once it exists.
  virtual std::optional<win::Hwnd> find_window(std::uint32_t pid) = 0;
  // Puts the player's window into the target, over the target's monitor.
  virtual Result<void> embed(win::Hwnd target, win::Hwnd window) = 0;
  // The target a launch uses when the page names none; none: the player
  // keeps a window of its own; an error text fails the launch.
  virtual Result<std::optional<win::Hwnd>> default_target() = 0;
  // Whether a handle a page passed is a desktop window a player may go into.
  virtual bool is_desktop_target(win::Hwnd target) = 0;
  // The player with this pid is gone.
  virtual void player_gone(std::uint32_t /*pid*/) {}
};

// No desktop to embed into: the player keeps its own window and no handle
// is accepted as a target.
class OwnWindowPlayerWindows final : public PlayerWindows {
 public:
  std::vector<std::string> display_args(std::optional<win::Hwnd>) override { return {}; }
  std::optional<win::Hwnd> find_window(std::uint32_t) override { return std::nullopt; }
  Result<void> embed(win::Hwnd, win::Hwnd) override { return fail_message("No desktop to embed the player into"); }
  Result<std::optional<win::Hwnd>> default_target() override { return std::optional<win::Hwnd>{}; }
  bool is_desktop_target(win::Hwnd) override { return false; }
};

}  // namespace calyvane::platform
