#pragma once
// The wallpaper the user left shows again at start: in a video mode the last
// local video or GIF, or the last online video, goes through the normal
// wallpaper video launch (same source rules, cache and stream resolution).
// The space scene needs nothing: the hosts started just before show it.
#include <string>

#include "platform/shell/shell.hpp"

namespace calyvane {

// Decides what to replay and starts the replay in the background; never
// fails (every problem ends in a log line, target WALLPAPER_HOST).
void restore_startup_video(shell::Shell& shell);

// The replay itself: the launch of `source` into the player.
void run_startup_video_restore(shell::Shell& shell, const std::string& source);

}  // namespace calyvane
