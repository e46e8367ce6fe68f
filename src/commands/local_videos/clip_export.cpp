// The clip export command.
#include "commands/local_videos/clip_export.hpp"

#include <chrono>

#include <fmt/format.h>

#include "commands/local_videos/download_jobs.hpp"
#include "core/uuid.hpp"
#include "logging/log.hpp"
#include "services/ytdlp/video_url.hpp"

namespace calyvane::commands {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kClipExportLog = kLocalVideosTarget;

// The steady clock is not moved by changes of the system time, so a duration cannot come out
// negative.
double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

// An unknown word falls back to the 1080 rate. The result feeds only the logged size estimate; the
// quality word itself goes to the download unchanged.
int clip_quality_mbps(std::string_view quality) {
  if (quality == "best" || quality == "2160" || quality == "4k") return 18;
  if (quality == "1440" || quality == "2k") return 12;
  if (quality == "1080" || quality == "hd") return 8;
  if (quality == "720" || quality == "sd") return 5;
  return 8;
}

// Without an id in the address each call gives a different answer, so a job has to call this once
// and reuse the result, as save_local_clip does for the file name, the download and the events.
std::string export_video_id(std::string_view url) {
  if (auto id = extract_video_id(url)) return *id;
  return "video_" + new_uuid_v4();
}

// The steps depend on their order: check the range, render into a staging folder, rename the file
// into the library folder, drop the staging folder, then index. The job guard lives for the whole
// call, and its token is what lets the download be cancelled.
Result<LocalVideo> save_local_clip(const ClipExportEnv& env, const SaveClipArgs& args) {
  DownloadJobGuard job = register_download_job(args.download_id.value_or("clip"));
  const auto job_started = std::chrono::steady_clock::now();
  const std::string quality = args.quality.value_or("best");

  log::info(kClipExportLog, "");
  log::info(kClipExportLog, "🎬 ╔══════════════════════════════════════════╗");
  log::info(kClipExportLog, "🎬 ║   SAVE LOCAL CLIP (TWO-PHASE APPROACH)   ║");
  log::info(kClipExportLog, "🎬 ╚══════════════════════════════════════════╝");
  log::info(kClipExportLog, "");
  log::debugf(kClipExportLog, "📎 URL: {}", args.url);
  log::infof(kClipExportLog, "⏱️  Time range: {} → {}", args.start_time, args.end_time);
  log::debugf(kClipExportLog, "📝 Title: {}", args.title);
  log::infof(kClipExportLog, "🎬 Quality: {}", quality);
  log::info(kClipExportLog, "⚡ Two-phase: yt-dlp -g (URLs) + FFmpeg (HTTP seek + stream copy)");

  // Comes before any folder is made, so a bad range has nothing to clean up.
  CALYVANE_TRY(auto range, parse_time_range(args.start_time, args.end_time));
  const auto [start, end] = range;
  const double duration = end - start;
  const int mbps = clip_quality_mbps(quality);
  log::info(kClipExportLog, "📊 Clip parameters:");
  log::infof(kClipExportLog, "   Duration: {:.2f}s ({} → {})", duration, args.start_time, args.end_time);
  // Seconds times megabits per second, and 0.125 turns bits into bytes: 60 s at 8 Mbps is about 60
  // MB.
  log::infof(kClipExportLog, "   Estimated size: ~{:.1f} MB (at {} Mbps)", duration * mbps * 0.125, mbps);

  log::debug(kClipExportLog, "🔧 Acquiring LocalVideosState...");
  LocalVideosState& state = *env.library;
  const std::string video_id = export_video_id(args.url);
  log::infof(kClipExportLog, "🆔 Extracted video ID: {}", video_id);
  // One flag decides both the file extension and the way of downloading, which keeps the two in
  // step: sections are written as mp4, a stream copy as mkv, a container that takes nearly every
  // codec without re-encoding.
  const bool use_sections = is_youtube_host(args.url);

  fs::path staging_dir;
  fs::path final_file;
  {
    // The lock covers only the reading of the library folder. It must be released before the
    // download, which can take long, and before add_rendered_clip_to_library, which locks the same
    // mutex exclusively and would wait forever.
    std::shared_lock lock(state.lock);
    const std::string name = clip_file_name(args.title, start, end, video_id, use_sections ? "mp4" : "mkv");
    // Staging lies under the library folder so that the later rename normally stays on one file
    // system; a rename across file systems fails.
    staging_dir = state.library.library_dir / kStagingFolderName / new_uuid_v4();
    final_file = state.library.library_dir / name;
  }
  std::error_code ec;
  fs::create_directories(staging_dir, ec);
  if (ec) return fail_coded("E_DIR_CREATE", ec.message());
  if (!final_file.has_filename()) {
    // The staging folder exists by this point, so this early return has to remove it itself.
    remove_folder_quietly(staging_dir);
    return fail_coded("E_PATH_FORBIDDEN", "");
  }
  const fs::path staged_file = staging_dir / final_file.filename();
  log::infof(kClipExportLog, "📂 Output path: {} (staged in {})", final_file.string(), staging_dir.string());
  const auto download_started = std::chrono::steady_clock::now();

  ClipSectionRequest request;
  request.url = args.url;
  request.video_id = video_id;
  request.quality = quality;
  request.output = staged_file;
  request.event = kSaveProgressEvent;
  request.start = start;
  request.end = end;
  // The download fills 10 to 95 %, which leaves room for the library phase announced at 98 %.
  request.progress_from = 10.0;
  request.progress_to = 95.0;
  request.cancel = job.token();
  request.use_sections = use_sections;
  Result<void> done = download_clip_section(env, request);
  if (done) {
    fs::rename(staged_file, final_file, ec);
    // A failed rename is stored in done instead of returned, so that it passes through the same
    // clean-up as a failed download.
    if (ec) done = fail_coded("E_VIDEO_PROCESS", ec.message());
  }
  // Runs on success and on failure, before done is looked at. After a successful rename the clip
  // is no longer in this folder.
  remove_folder_quietly(staging_dir);
  if (!done) return std::unexpected(done.error());

  // The size is only logged; if it cannot be read, 0 is shown and the export goes on.
  std::error_code size_ec;
  const auto size = fs::file_size(final_file, size_ec);
  const double download_secs = seconds_since(download_started);
  log::info(kClipExportLog, "✅ Clip download complete!");
  log::infof(kClipExportLog, "   Path: {}", final_file.string());
  log::infof(kClipExportLog, "   Size: {:.2f} MB", size_ec ? 0.0 : static_cast<double>(size) / 1'000'000.0);
  log::infof(kClipExportLog, "   Time: {:.2f}s", download_secs);
  // Clip length over download time: 30 s fetched in 10 s is 3.0x.
  log::infof(kClipExportLog, "   Speed: {:.1f}x realtime", download_secs > 0 ? duration / download_secs : 0.0);
  log::info(kClipExportLog, "");
  log::info(kClipExportLog, "📝 === PHASE 3/3: ADDING TO LOCAL LIBRARY ===");

  // If indexing fails the call returns its error, but the clip stays in the library folder under
  // its final name.
  CALYVANE_TRY(LocalVideo video,
               add_rendered_clip_to_library(env.emit, state, kSaveProgressEvent, video_id, final_file, args.title));

  const double total = seconds_since(job_started);
  log::info(kClipExportLog, "");
  log::info(kClipExportLog, "🎉 ╔══════════════════════════════════════════╗");
  log::info(kClipExportLog, "🎉 ║     SAVE LOCAL CLIP COMPLETED            ║");
  log::info(kClipExportLog, "🎉 ╚══════════════════════════════════════════╝");
  log::info(kClipExportLog, "");
  log_clip_summary(video);
  log::info(kClipExportLog, "");
  log::infof(kClipExportLog, "⏱️  Total time: {:.2f}s", total);
  // Computed, not measured: the slower way is taken to cost twice the clip's length, so a 60 s
  // clip done in 20 s is logged as 6.0x.
  log::infof(kClipExportLog, "⚡ Two-phase approach: {:.1f}x faster than full download + extract",
             total > 0 ? duration * 2.0 / total : 0.0);
  return video;
}

}  // namespace calyvane::commands
