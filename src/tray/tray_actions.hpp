#pragma once
// What the tray menu's items do: quit, attach or detach the wallpaper,
// toggle the settings window (or open it expanded), roll a new universe,
// toggle the user pause, install the held update.
#include <functional>
#include <string>

#include "core/error.hpp"
#include "platform/shell/shell.hpp"

namespace calyvane::tray {

// The actions' collaborators, filled by the application (tests record).
struct TrayActions {
  // The graceful exit (returns at once).
  std::function<void(shell::Shell&)> quit;
  // Legacy mode: the main window itself is attached behind the desktop.
  std::function<bool()> legacy_mode;
  std::function<Result<void>(shell::Shell&)> start_hosts;
  std::function<Result<void>(shell::Shell&)> stop_hosts;
  std::function<Result<void>(shell::Shell&)> attach_legacy;
  std::function<Result<void>(shell::Shell&)> detach_legacy;
  std::function<Result<void>(shell::Shell&)> roll_new_universe;
  // Pauses or resumes the video wallpaper for the pause reasons.
  std::function<void(shell::Shell&, bool paused)> apply_video_pause;
  std::function<void(shell::Shell&)> rebuild_menu;
  std::function<void(shell::Shell&)> install_update;
  // Runs a task on the worker pool.
  std::function<void(std::function<void()>)> spawn;
};

// The menu-event handler (main thread).
void on_tray_menu_event(shell::Shell& shell, const std::string& id, const TrayActions& actions);
// The pause toggle: the reason bit, the video, the stored `scene.userPaused`,
// the menu.
void toggle_user_pause_task(shell::Shell& shell, const TrayActions& actions);

}  // namespace calyvane::tray
