#pragma once
// Saving a section of a video into the library: as a clip of an online video
// (yt-dlp's section download for YouTube pages, the stream URLs cut by
// ffmpeg with stream copy for the others) or as an animated GIF of a local
// or online video. Each export renders into a job folder of its own under
// the library's staging area and renames the finished file into the library,
// so the folder watcher and a scan never see a partial file; progress goes
// to the pages as events, and an export under a front-end id can be
// cancelled while yt-dlp downloads.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/local_videos/clip_common.hpp"
#include "commands/local_videos/library_state.hpp"
#include "core/error.hpp"
#include "services/ffmpeg/ffmpeg_run.hpp"
#include "services/http/client.hpp"
#include "services/ytdlp/ytdlp_download.hpp"
#include "services/ytdlp/ytdlp_locate.hpp"

namespace calyvane::commands {

// What an export works with. The command table fills it from the shell;
// tests give their own yt-dlp, address check and limits.
struct ClipExportEnv {
  EventEmitter emit;
  LocalVideosState* library = nullptr;
  YtdlpPathSlot* ytdlp = nullptr;
  // The yt-dlp runner's settings (common arguments, address check, ffmpeg
  // folder); the defaults are the real ones.
  DownloadRunnerOptions ytdlp_options;
  // The check of resolved stream URLs; null: ensure_public_stream_host.
  std::function<Result<std::string>(std::string_view)> check_stream_host;
  // The guarded client the stream relay fetches with; none: the product's.
  std::optional<http::ClientConfig> stream_client;
  FfmpegLimits ffmpeg_limits;
  // Where a GIF export of an online video keeps its downloaded section;
  // empty: the system's temporary folder.
  std::filesystem::path temp_dir;
};

struct ClipSectionRequest {
  std::string url;
  std::string video_id;
  std::string quality;
  std::filesystem::path output;
  std::string_view event;
  double start = 0;
  double end = 0;
  double progress_from = 0;
  double progress_to = 100;
  std::stop_token cancel;
  bool use_sections = false;
};

// Fetches [start, end] of the page into `output` (complete on success:
// it holds about the span, or the call fails and leaves no file), sending
// "download" progress mapped into progress_from..progress_to.
Result<void> download_clip_section(const ClipExportEnv& env, const ClipSectionRequest& request);

struct SaveClipArgs {
  std::string url;
  std::string start_time;
  std::string end_time;
  std::string title;
  std::optional<std::string> quality;
  std::optional<std::string> download_id;
};
Result<LocalVideo> save_local_clip(const ClipExportEnv& env, const SaveClipArgs& args);

struct SaveGifArgs {
  std::string url;
  std::string start_time;
  std::string end_time;
  std::string title;
  std::optional<std::uint32_t> width;
  std::optional<std::uint8_t> fps;
  std::optional<std::string> download_id;
};
Result<LocalVideo> save_local_clip_gif(const ClipExportEnv& env, const SaveGifArgs& args);

// The size estimate of a clip in MB (logged only), and the bit rate of the
// quality word it uses.
int clip_quality_mbps(std::string_view quality);
double estimated_gif_megabytes(std::uint8_t fps, double duration, std::uint32_t width);

// The job's video id: the page's id, else "video_" and a new UUID.
std::string export_video_id(std::string_view url);

}  // namespace calyvane::commands
