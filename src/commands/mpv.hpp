#pragma once
// The player commands of the front end. Control commands without a running
// player do nothing and succeed; the playback query never fails.
#include <cstdint>
#include <filesystem>
#include <vector>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "services/mpv/mpv_state.hpp"
#include "services/video_state.hpp"

namespace calyvane::commands {

inline constexpr std::chrono::seconds kVersionLimit{10};

// What a launch may play: the folders a local file may lie in (in order),
// and the video state with yt-dlp and the online-video cache (none: video
// pages cannot be resolved).
struct VideoLaunchEnv {
  std::vector<std::filesystem::path> roots;
  VideoState* video = nullptr;
};

// The online-video cache folder, then the library folder, the Videos and
// Downloads folders and the user's own folders; relative ones are left out.
std::vector<std::filesystem::path> player_allowed_roots();
VideoLaunchEnv product_video_launch_env(VideoState* video);

// The check of a source named by the front end, before it reaches the
// player's command line: the accepted source (a local file as its
// canonical path), or E_SRC_REJECTED.
Result<std::string> check_player_source(std::string_view video_path, const std::vector<std::filesystem::path>& roots);

// The wallpaper video launch: a checked source into the player behind the
// desktop icons. A local file or a direct stream address plays as it is; a
// video page plays its cached copy, or else the stream yt-dlp resolves
// (checked by the public-host guard) while it is cached in the background.
Result<nlohmann::json> mpv_launch(mpv::MpvState& state, const VideoLaunchEnv& env, std::string_view video_path,
                                  std::optional<std::int64_t> worker_hwnd, std::optional<std::string> quality);
Result<nlohmann::json> mpv_stop(mpv::MpvState& state);
Result<nlohmann::json> mpv_pause(mpv::MpvState& state);
Result<nlohmann::json> mpv_resume(mpv::MpvState& state);
Result<nlohmann::json> mpv_seek(mpv::MpvState& state, double seconds);
Result<nlohmann::json> mpv_set_volume(mpv::MpvState& state, std::uint8_t volume);
Result<nlohmann::json> mpv_set_mute(mpv::MpvState& state, bool muted);
Result<nlohmann::json> mpv_set_loop(mpv::MpvState& state, bool loop_enabled);
// {running, paused, position, duration, ended}.
nlohmann::json mpv_get_playback(mpv::MpvState& state);
Result<nlohmann::json> mpv_get_version();
nlohmann::json mpv_check_available();

}  // namespace calyvane::commands
