#pragma once
// The player's windows on the Windows desktop port: its window found among
// the process's top-level windows and re-parented into the shell's window
// behind the icons; the default target from the embed target lookup; only
// the shell's own desktop windows accepted from a page.
#include <memory>

#include "platform/player_windows.hpp"
#include "desktop/get_worker_hwnd.hpp"

namespace calyvane::mpv {

class DesktopPlayerWindows final : public platform::PlayerWindows {
 public:
  explicit DesktopPlayerWindows(wallpaper::EmbedLookup lookup) : lookup_(std::move(lookup)) {}

  std::vector<std::string> display_args(std::optional<win::Hwnd>) override { return {}; }
  std::optional<win::Hwnd> find_window(std::uint32_t pid) override;
  Result<void> embed(win::Hwnd target, win::Hwnd window) override;
  Result<std::optional<win::Hwnd>> default_target() override;
  bool is_desktop_target(win::Hwnd target) override;

 private:
  wallpaper::EmbedLookup lookup_;
};

}  // namespace calyvane::mpv
