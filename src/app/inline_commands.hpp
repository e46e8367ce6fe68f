#pragma once
// The four small command bodies the command table holds itself: the theme,
// the preferred video backend, saving the whole video settings record and
// remembering the last online video.
#include <functional>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "platform/shell/shell.hpp"
#include "settings/video_settings.hpp"

namespace calyvane::app {

Result<nlohmann::json> get_theme(shell::Shell& app);
Result<nlohmann::json> get_video_backend(shell::Shell& app);
Result<nlohmann::json> save_video_settings(shell::Shell& app, const VideoSettings& settings);
Result<nlohmann::json> set_last_video(shell::Shell& app, const LastVideoInfo& video_info);

// Publishing a record's yt-dlp cookie choice belongs to the video subsystem.
// Saving the record and loading it for the backend hand the record to the
// publisher that subsystem installs; until one is installed nothing is
// published. Safe from any thread.
using YtdlpCookiePublisher = std::function<void(const VideoSettings&)>;
void set_ytdlp_cookie_publisher(YtdlpCookiePublisher publisher);

}  // namespace calyvane::app
