#pragma once
// Freeze frames: still pictures of the wallpaper pages put on the desktop as
// ordinary desktop wallpapers while the hosts are unloaded for a fullscreen
// application, and taken off again (the lift) when it has gone.
//
// The pages write "frame<key>.png" into the freeze folder, the key being the
// host area's rectangle (see frozen_frame_key); "freezeFrameActive" in the
// settings store records that frames are on the desktop, so a start after a
// crash or an exit in the middle lifts them before it saves the monitors'
// wallpapers.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/fullscreen_kind.hpp"
#include "wallpaper/monitor_wallpapers.hpp"

namespace calyvane::wallpaper {

inline constexpr std::string_view kFreezeFrameActiveKey = "freezeFrameActive";

// What the desktop code needs of the freeze frames: the wallpapers, the
// store and the folder the pages write to.
struct FreezeFrames {
  MonitorWallpapers* wallpapers = nullptr;
  MonitorWallpapers::StoreOpener open_store;
  std::filesystem::path folder;
};

// "never" -> no kind; "games" -> exclusive Direct3D only; any other text ->
// exclusive Direct3D and borderless fullscreen windows.
bool should_unload_for(FullscreenKind kind, std::string_view policy);
// scene.unloadOnFullscreen when it is a string, "always" otherwise.
std::string read_unload_policy(const FreezeFrames& frames);
// Empties the folder and bumps scene.freezeFrame, which makes every page
// capture its picture.
void request_freeze_frame(const FreezeFrames& frames);

// Deletes every .png file of the folder; errors are ignored.
void clear_freeze_folder(const std::filesystem::path& folder);
// The folder's .png files in listing order; `strict` keeps only files that
// already hold bytes.
std::vector<std::filesystem::path> collect_png_files(const std::filesystem::path& folder, bool strict);
void set_freeze_frame_active(const FreezeFrames& frames, bool active);

// Key of a host area in frame file names: "x,y,w,h" with every character
// other than a digit or "-" replaced by "_".
std::string frozen_frame_key(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height);

// Puts the frames on the desktop: a single frame spread over all monitors
// (position span), several each on the monitor whose rectangle its name
// carries. True when at least one was placed.
bool place_freeze_frames(MonitorWallpapers& wallpapers, const std::vector<std::filesystem::path>& frames);

// The user's own wallpapers back on the desktop; only when that worked is
// the flag cleared and the folder emptied.
void lift_freeze_frame(const FreezeFrames& frames);

}  // namespace calyvane::wallpaper
