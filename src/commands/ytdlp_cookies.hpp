#pragma once
// The user's cookie choice for yt-dlp, made ready and published for every
// yt-dlp command line: no cookies, a browser's, or a cookies file. A cookies
// file is never handed to yt-dlp where the user keeps it: it must lie in the
// user's home folder and yt-dlp gets an owner-only copy in our own data
// folder, removed again when the choice goes back to "off".
#include <filesystem>

#include "core/error.hpp"
#include "settings/video_settings.hpp"

namespace calyvane::commands {

// "cookies.txt" in the folder "ytdlp" of the local data root.
std::filesystem::path staged_cookies_path();

// Works the record's choice out and publishes it; every failure is logged
// (target VIDEO) and publishes no cookies. Never fails.
void apply_ytdlp_cookies(const VideoSettings& settings);

// The staging of a cookies file alone: the copy's path, or E_PATH_FORBIDDEN,
// E_PATH_RESOLVE, E_SYSTEM_DIR, E_PATH_OUTSIDE_ROOTS or E_IO.
Result<std::filesystem::path> stage_cookies_file(std::string_view path_text);

}  // namespace calyvane::commands
