/*
 * Answers the yt-dlp commands by calling the services and wrapping what they give in JSON. The
 * version, availability and video information commands each resolve the yt-dlp path from the
 * VideoState anew on every call and pass it on. A failed step ends the command with an error, save
 * in the availability check, which turns it into false.
 */
#include "commands/ytdlp.hpp"

#include "logging/log.hpp"
#include "platform/process.hpp"
#include "services/video_state.hpp"
#include "services/ytdlp/video_info.hpp"
#include "services/ytdlp/ytdlp_locate.hpp"
#include "services/ytdlp/ytdlp_update.hpp"

namespace calyvane::commands {

namespace {
constexpr std::string_view kVideo = "VIDEO";
}  // namespace

Result<nlohmann::json> update_ytdlp_now(VideoState* state) {
  auto updated = run_ytdlp_self_update(state);
  if (!updated) return fail_coded("E_YTDLP_UPDATE_FAILED", updated.error());
  return nlohmann::json(*updated);
}

Result<nlohmann::json> get_ytdlp_version(VideoState& state) {
  CALYVANE_TRY(auto path, resolve_ytdlp_path(state.ytdlp_path));
  CALYVANE_TRY(auto version, ytdlp_version(path));
  return nlohmann::json(version);
}

// Answers true only when the path resolves, the process ends within `limit` and its exit status is
// success. A time-out gets a log line of its own; other failures to run show only as false in the
// last one.
Result<nlohmann::json> check_ytdlp_available(VideoState& state, std::chrono::nanoseconds limit) {
  log::info(kVideo, "🔍 check_ytdlp_available called");
  bool available = false;
  if (auto path = resolve_ytdlp_path(state.ytdlp_path)) {
    auto run = platform::run_process(platform::ProcessSpec{*path, {"--version"}, {}, {}},
                                     platform::RunOptions{.time_limit = limit});
    if (run) {
      available = run->status.success();
    } else if (run.error().kind == platform::ProcessFailure::TimedOut) {
      log::warn("YTDLP", "yt-dlp --version timed out; reporting unavailable");
    }
  }
  log::infof(kVideo, "✅ yt-dlp available: {}", available);
  return nlohmann::json(available);
}

Result<nlohmann::json> get_ytdlp_update_status() { return ytdlp_update_status_to_json(read_ytdlp_update_status()); }

Result<nlohmann::json> get_video_info(VideoState& state, std::string_view url) {
  log::info(kVideo, "📋 === Get Video Info Command ===");
  log::infof(kVideo, "🔗 URL: {}", url);
  log::info(kVideo, "📡 Delegating to yt-dlp service...");
  CALYVANE_TRY(auto path, resolve_ytdlp_path(state.ytdlp_path));
  // The qualifier picks the service function: without it, lookup would stop at this command, which
  // has the same name.
  auto info = calyvane::get_video_info(path, url);
  if (!info) {
    log::errorf(kVideo, "❌ Failed to get video info: {}", info.error().text());
    return fail(std::move(info).error());
  }
  log::info(kVideo, "✅ Video info retrieved successfully");
  log::infof(kVideo, "📹 Title: {}", info->title);
  log::infof(kVideo, "🆔 ID: {}", info->id);
  log::infof(kVideo, "⏱️  Duration: {:.1f}s", info->duration);
  if (info->channel) log::infof(kVideo, "📺 Channel: {}", *info->channel);
  log::infof(kVideo, "📊 Available formats: {}", info->formats.size());
  // Written out as text and parsed again, so the answer is a plain nlohmann::json built from that
  // text.
  return nlohmann::json::parse(video_info_to_json(*info).dump());
}

}  // namespace calyvane::commands
