// The GIF export command.
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "commands/local_videos/clip_export.hpp"
#include "commands/local_videos/download_jobs.hpp"
#include "commands/local_videos/path_checks.hpp"
#include "commands/local_videos/validation.hpp"
#include "core/file_name.hpp"
#include "core/uuid.hpp"
#include "logging/log.hpp"
#include "services/ffmpeg/gif_export.hpp"

namespace calyvane::commands {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kGifExportCommandLog = kLocalVideosTarget;
constexpr std::uint32_t kDefaultGifWidth = 480;
constexpr std::uint8_t kDefaultGifFps = 10;
constexpr std::uint8_t kGifQuality = 90;

// Uses the non-throwing overload and drops the error: a leftover or already missing temporary file
// must not change the outcome of the export.
void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

// The folder set in the environment wins, then the system's temporary folder, and "/tmp" when the
// system cannot name one.
fs::path temp_folder(const ClipExportEnv& env) {
  if (!env.temp_dir.empty()) return env.temp_dir;
  std::error_code ec;
  auto t = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : t;
}

// A local source must be a file the library itself would take: inside the
// allowed folders, with a video extension and a video header, before ffmpeg
// opens it.
Result<fs::path> check_local_source(std::string_view text, const fs::path& library_dir) {
  // The text is checked before the file system is asked about it. The folder check then works on
  // the resolved path, so a link or ".." is judged by where it really leads, and that same
  // resolved path is what the caller hands to ffmpeg.
  CALYVANE_TRY_VOID(reject_unsafe_path(text));
  auto canonical = canonical_path(fs::path(text));
  if (!canonical) return fail_coded("E_PATH_RESOLVE", canonical.error().message());
  if (!is_within_roots(*canonical, allowed_roots(library_dir))) return fail_coded("E_PATH_OUTSIDE_ROOTS", "");
  std::error_code ec;
  if (!fs::is_regular_file(*canonical, ec)) return fail_coded("E_FILE_UNSUPPORTED", "");
  CALYVANE_TRY_VOID(check_video_file(*canonical, text));
  return *canonical;
}

// Relays the conversion's samples as "convert" events until the channel
// closes; 0..100 % of the conversion is 50..95 % of the job.
std::jthread emit_gif_progress(EventEmitter emit, std::string video_id, ClipProgressReceiver receiver) {
  // The emitter, id and receiver move into the thread, so it refers to nothing on the caller's
  // stack. An exception leaving a thread's function would end the process, hence the catch around
  // the whole loop.
  return std::jthread([emit = std::move(emit), video_id = std::move(video_id), receiver = std::move(receiver)]() mutable {
    try {
      while (auto s = receiver.recv()) {
        // For example, 40 % of the conversion gives 40 * 0.45 + 50 = 68 % of the job, and 100 %
        // gives 95 %.
        emit_progress(emit, kGifProgressEvent, {s->percent * 0.45 + 50.0, video_id, "convert", s->seconds, s->total, {}});
      }
    } catch (...) {
      log::error(kGifExportCommandLog, "GIF progress relay failed");
    }
  });
}

}  // namespace

// A rough figure for the log: 480 px at 10 fps counts as 1 MB per second. Width counts squared, so
// 8 s at 5 fps and 240 px gives 0.5 * 8 * 0.5 * 0.5 = 1 MB.
double estimated_gif_megabytes(std::uint8_t fps, double duration, std::uint32_t width) {
  const double scale = static_cast<double>(width) / 480.0;
  return static_cast<double>(fps) / 10.0 * duration * scale * scale;
}

// Settles the source first (a checked local file, or a section downloaded to a temporary MP4),
// renders the GIF into a staging folder, renames it into the library folder and adds the entry
// last. The result of the conversion is carried in `converted` so that clean-up runs before a
// failure is returned.
Result<LocalVideo> save_local_clip_gif(const ClipExportEnv& env, const SaveGifArgs& args) {
  const std::uint32_t width = args.width.value_or(kDefaultGifWidth);
  const std::uint8_t fps = args.fps.value_or(kDefaultGifFps);
  // Lives to the end of the function, so its destructor unregisters the job on early returns too.
  // Without an id the key is "gif", and a second such export then cancels the token of the first.
  DownloadJobGuard job = register_download_job(args.download_id.value_or("gif"));
  const auto job_started = std::chrono::steady_clock::now();

  log::info(kGifExportCommandLog, "");
  log::info(kGifExportCommandLog, "🎨 ╔══════════════════════════════════════════╗");
  log::info(kGifExportCommandLog, "🎨 ║   SAVE LOCAL CLIP AS GIF (3-PHASE)       ║");
  log::info(kGifExportCommandLog, "🎨 ╚══════════════════════════════════════════╝");
  log::info(kGifExportCommandLog, "");
  log::debugf(kGifExportCommandLog, "📎 URL: {}", args.url);
  log::infof(kGifExportCommandLog, "⏱️  Time range: {} → {}", args.start_time, args.end_time);
  log::debugf(kGifExportCommandLog, "📝 Title: {}", args.title);
  log::infof(kGifExportCommandLog, "🎬 GIF settings: {}x?px @ {} fps", width, fps);

  CALYVANE_TRY(auto range, parse_time_range(args.start_time, args.end_time));
  const auto [start, end] = range;
  const double duration = end - start;
  const double estimate = estimated_gif_megabytes(fps, duration, width);
  log::info(kGifExportCommandLog, "📊 Clip parameters:");
  log::infof(kGifExportCommandLog, "   Duration: {:.2f}s ({} → {})", duration, args.start_time, args.end_time);
  log::infof(kGifExportCommandLog, "   Estimated GIF size: ~{:.1f} MB", estimate);
  log::debug(kGifExportCommandLog, "🔧 Acquiring LocalVideosState...");
  LocalVideosState& state = *env.library;

  const std::string video_id = export_video_id(args.url);
  log::infof(kGifExportCommandLog, "🆔 Extracted video ID: {}", video_id);

  const std::string_view trimmed = trim_ws(args.url);
  const bool online = trimmed.starts_with("http://") || trimmed.starts_with("https://");
  fs::path input;
  // Where the range begins inside `input`. For a range of 12 to 18 s a local file is read from 12,
  // while a downloaded section is read from 0; both for 6 s.
  double convert_start = 0;
  std::optional<fs::path> temp_mp4;
  fs::path ffmpeg;
  std::optional<FfmpegTools> tools;
  {
    // The tools are copied out so that the lock is free again before the download and the
    // conversion; holding it through them would block changes to the library for that long.
    std::shared_lock lock(state.lock);
    // Asked before any download, so a missing ffmpeg does not cost the user a wait first.
    if (!state.library.tools) return fail_coded("E_BINARY_NOT_FOUND", "ffmpeg");
    tools = state.library.tools;
    ffmpeg = state.library.tools->ffmpeg;
    if (!online) {
      CALYVANE_TRY(input, check_local_source(trimmed, state.library.library_dir));
      convert_start = start;
    }
  }
  if (!online) {
    log::infof(kGifExportCommandLog, "📂 Local source: {}", input.string());
  } else {
    const bool youtube = is_youtube_host(args.url);
    // The UUID keeps two exports of the same video from writing to one file.
    temp_mp4 = temp_folder(env) / fmt::format("calyvane_gif_temp_{}_{}.mp4", file_name_token(video_id), new_uuid_v4());
    log::infof(kGifExportCommandLog, "📂 Temp MP4 path: {}", temp_mp4->string());
    ClipSectionRequest request;
    request.url = args.url;
    request.video_id = video_id;
    request.quality = "720";
    request.output = *temp_mp4;
    request.event = kGifProgressEvent;
    request.start = start;
    request.end = end;
    // The download fills 5 to 50 % of the bar, and the conversion carries on from 50.
    request.progress_from = 5.0;
    request.progress_to = 50.0;
    // Ties the download to this job's registration: a cancel under its key, or a newer job taking
    // the key, requests a stop on this token.
    request.cancel = job.token();
    request.use_sections = youtube;
    auto downloaded = download_clip_section(env, request);
    if (!downloaded) {
      // This return skips the clean-up further down, so whatever was downloaded has to go here.
      remove_quietly(*temp_mp4);
      return std::unexpected(downloaded.error());
    }
    log::info(kGifExportCommandLog, "✅ Temp MP4 downloaded");
    input = *temp_mp4;
  }

  log::info(kGifExportCommandLog, "");
  log::info(kGifExportCommandLog, "🎨 === PHASE 3/4: CONVERTING MP4 → GIF ===");
  emit_progress(env.emit, kGifProgressEvent, {50.0, video_id, "convert", {}, {}, "конвертация в GIF..."});

  fs::path staging_dir;
  fs::path final_gif;
  {
    // Taken again because the first lock was released before the download. Staging lies below the
    // library folder so that the later rename normally stays within one file system, and its UUID
    // folder is this export's own.
    std::shared_lock lock(state.lock);
    staging_dir = state.library.library_dir / kStagingFolderName / new_uuid_v4();
    final_gif = state.library.library_dir / clip_file_name(args.title, start, end, video_id, "gif");
  }
  const fs::path staged_gif = staging_dir / final_gif.filename();
  log::infof(kGifExportCommandLog, "📂 GIF output path: {}", final_gif.string());

  // Declared outside the block because the channel and the relay end with the block while the
  // outcome is needed after it. The error is only a starting value, replaced once the render
  // returns.
  Result<fs::path> converted = fail_coded("E_VIDEO_PROCESS", "");
  {
    auto [sender, receiver] = make_channel<ClipProgressSample>();
    auto relay = emit_gif_progress(env.emit, video_id, std::move(receiver));
    // Must be declared after `relay`: locals are destroyed in reverse order, and the relay's
    // destructor joins a thread that ends only once the channel is closed. The other way round, an
    // exception during the render could leave the join waiting for good.
    ChannelCloser closer{sender};
    Result<fs::path> rendered = run_gif_export(ffmpeg, input, staged_gif, convert_start, duration, &sender,
                                               GifOptions{width, fps, kGifQuality}, env.ffmpeg_limits);
    if (rendered) {
      // A render that reported success but does not pass the check against the requested duration
      // is turned into an error before the clean-up step, so it is treated like a failed one.
      if (auto whole = check_rendered_span(tools, *rendered, duration); !whole) rendered = std::unexpected(whole.error());
    }
    converted = remove_partial_output(std::move(rendered), staged_gif);
    // Has to come before the join, as the relay loops until its channel closes.
    sender.close();
    // Every conversion event goes out before what follows.
    relay.join();
  }
  // The temporary MP4 goes after success and failure alike; only the log line depends on the
  // outcome. A local source never sets `temp_mp4`, so the user's own file is not touched.
  if (temp_mp4) {
    if (converted) log::debug(kGifExportCommandLog, "🗑️  Removing temp MP4...");
    remove_quietly(*temp_mp4);
  }
  if (converted) {
    // The GIF enters the library folder whole, by a rename.
    std::error_code ec;
    fs::rename(staged_gif, final_gif, ec);
    // A failed rename becomes a failed conversion, so the staged GIF is cleared with its folder
    // and the error is reported below.
    if (ec) converted = fail_coded("E_VIDEO_PROCESS", ec.message());
  }
  // Must follow the rename, since the staged GIF lies in this folder until then.
  remove_folder_quietly(staging_dir);
  if (!converted) {
    log::errorf(kGifExportCommandLog, "❌ Failed to convert to GIF: {}", converted.error().text());
    return std::unexpected(converted.error());
  }

  std::error_code size_ec;
  // The size is only for the log; when it cannot be read, 0.00 is printed and the export still
  // counts as done. Megabytes are decimal here: 2,500,000 bytes show as 2.50 MB.
  const auto size = fs::file_size(final_gif, size_ec);
  log::info(kGifExportCommandLog, "✅ GIF conversion complete!");
  log::infof(kGifExportCommandLog, "   Size: {:.2f} MB (estimate was {:.1f} MB)", size_ec ? 0.0 : static_cast<double>(size) / 1'000'000.0,
             estimate);
  log::info(kGifExportCommandLog, "");
  log::info(kGifExportCommandLog, "📝 === PHASE 4/4: ADDING TO LOCAL LIBRARY ===");

  // Both shared locks have ended with their blocks, so this thread does not hold `state.lock` when
  // it passes the state on; a callee locking it would otherwise wait on its own caller.
  CALYVANE_TRY(LocalVideo video,
               add_rendered_clip_to_library(env.emit, state, kGifProgressEvent, video_id, final_gif, args.title));

  log::info(kGifExportCommandLog, "");
  log::info(kGifExportCommandLog, "🎉 ╔══════════════════════════════════════════╗");
  log::info(kGifExportCommandLog, "🎉 ║     SAVE GIF CLIP COMPLETED              ║");
  log::info(kGifExportCommandLog, "🎉 ╚══════════════════════════════════════════╝");
  log::info(kGifExportCommandLog, "");
  log_clip_summary(video);
  log::infof(kGifExportCommandLog, "   Format: GIF @ {} fps", fps);
  log::info(kGifExportCommandLog, "");
  log::infof(kGifExportCommandLog, "⏱️  Total time: {:.2f}s", std::chrono::duration<double>(std::chrono::steady_clock::now() - job_started).count());
  log::debug(kGifExportCommandLog, "✅ Returning video metadata to frontend");
  return video;
}

}  // namespace calyvane::commands
