#pragma once
// The four small command bodies the command table holds itself: the theme,
// the preferred video backend, saving the whole video settings record and
// remembering the last online video.

#include <nlohmann/json.hpp>

#include "commands/app.hpp"
#include "core/error.hpp"
#include "platform/shell/shell.hpp"
#include "settings/video_settings.hpp"

namespace calyvane::app {

Result<nlohmann::json> get_theme(shell::Shell& app);
Result<nlohmann::json> get_video_backend(shell::Shell& app);
Result<nlohmann::json> save_video_settings(shell::Shell& app, const VideoSettings& settings);
Result<nlohmann::json> set_last_video(shell::Shell& app, const LastVideoInfo& video_info);

// Publishing a record's yt-dlp cookie choice belongs to the video subsystem
// (commands/app.hpp): saving the record and loading it for the backend hand
// the record to its publisher.
using commands::set_ytdlp_cookie_publisher;
using commands::YtdlpCookiePublisher;

}  // namespace calyvane::app
