#pragma once
// The front end's yt-dlp commands: the update now, the version, whether
// yt-dlp is usable, the recorded update status, and video information.
#include <chrono>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace calyvane {

struct VideoState;

namespace commands {

// The new version, or E_YTDLP_UPDATE_FAILED with the reason.
Result<nlohmann::json> update_ytdlp_now(VideoState* state);
Result<nlohmann::json> get_ytdlp_version(VideoState& state);
// Never fails: every problem answers false.
Result<nlohmann::json> check_ytdlp_available(VideoState& state,
                                             std::chrono::nanoseconds limit = std::chrono::seconds(30));
// {lastChecked, lastVersion}; never fails.
Result<nlohmann::json> get_ytdlp_update_status();
Result<nlohmann::json> get_video_info(VideoState& state, std::string_view url);

}  // namespace commands
}  // namespace calyvane
