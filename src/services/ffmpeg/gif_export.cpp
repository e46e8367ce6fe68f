/*
 * Cuts a span out of a video file and renders it as a GIF in a single ffmpeg process. The filter
 * graph becomes one element of the argument vector, which run_gif_export hands to the shared
 * runner; that relays progress and returns the exit state with the collected standard error. A
 * zero or negative duration and a directory failure return before any process exists. Afterwards
 * the exit state, the write errors and the finished file are checked in turn. The sender is left
 * open for its owner.
 */
#include "services/ffmpeg/gif_export.hpp"

#include <chrono>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "logging/log.hpp"

namespace calyvane {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view kGifExportLog = kFfmpegTarget;
}

std::string gif_filter_graph(const GifOptions& options) {
  // A height of -1 lets ffmpeg follow the aspect ratio: width 480 on a 1920x1080 source gives
  // 480x270. With no width, iw:ih keeps the source size.
  const std::string scale =
      options.width ? fmt::format("scale={}:-1:flags=lanczos", *options.width) : std::string("scale=iw:ih");
  // The frames are needed twice, once to compute the palette and once to be drawn with it, so
  // split feeds both branches. fps is a byte, yet fmt prints it as a number: 10 becomes fps=10.
  return fmt::format(
      "[0:v] fps={}:start_time=0,{},split [a][b]; [a] palettegen=stats_mode=diff [p]; [b] [p] "
      "paletteuse=dither=bayer:bayer_scale=5:diff_mode=rectangle",
      options.fps, scale);
}

std::vector<std::string> gif_export_args(const fs::path& input, const fs::path& output, double start, double duration,
                                         const GifOptions& options) {
  // Position matters to ffmpeg: -ss and -protocol_whitelist stand before -i and so apply to the
  // input, while -t after it limits the output. Each element is one argument, so paths with spaces
  // need no quoting.
  return {"-y",
          "-hide_banner",
          "-loglevel",
          "error",
          "-nostats",
          "-ss",
          fmt::format("{:.3f}", start),
          "-protocol_whitelist",
          "file",
          "-i",
          input.string(),
          "-t",
          fmt::format("{:.3f}", duration),
          "-filter_complex",
          gif_filter_graph(options),
          "-progress",
          "pipe:1",
          output.string()};
}

Result<fs::path> run_gif_export(const fs::path& ffmpeg, const fs::path& input, const fs::path& output, double start,
                                double duration, ClipProgressSender* sender, const GifOptions& options,
                                const FfmpegLimits& limits) {
  log::info(kGifExportLog, "");
  log::info(kGifExportLog, "🎨 ╔══════════════════════════════════════════╗");
  log::info(kGifExportLog, "🎨 ║       GIF EXPORT STARTED                 ║");
  log::info(kGifExportLog, "🎨 ╚══════════════════════════════════════════╝");
  log::info(kGifExportLog, "");
  log::infof(kGifExportLog, "📥 Input: {}", input.string());
  log::infof(kGifExportLog, "📤 Output: {}", output.string());
  log::infof(kGifExportLog, "⏱️  Time: {:.2f}s → {:.2f}s (duration: {:.2f}s)", start, start + duration, duration);
  // Width 0 in this line means the source width is kept; quality does not reach the filter graph.
  log::infof(kGifExportLog, "🎬 Options: {}x?px @ {} fps, quality: {}", options.width.value_or(0), options.fps, options.quality);
  log::info(kGifExportLog, "🔧 Backend: FFmpeg palettegen+paletteuse (LGPL, license-clean)");

  const auto started = std::chrono::steady_clock::now();
  log::info(kGifExportLog, "🎨 Starting FFmpeg-based GIF export (modern single-pass)...");
  if (duration <= 0) {  // NaN is left to ffmpeg to refuse
    log::errorf(kGifExportLog, "❌ Invalid duration: {:.3f}s", duration);
    return fail_coded("E_CLIP_DURATION_INVALID", "");
  }
  // A bare file name such as out.gif has no parent and skips this step.
  if (output.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(output.parent_path(), ec);
    if (ec) {
      log::errorf(kGifExportLog, "❌ Failed to create output directory: {}", ec.message());
      return fail_coded("E_DIR_CREATE", ec.message());
    }
  }
  const auto args = gif_export_args(input, output, start, duration, options);
  log::debugf(kGifExportLog, "🔧 Filter complex: {}", gif_filter_graph(options));
  log::debugf(kGifExportLog, "🔧 FFmpeg GIF command: {} {}", ffmpeg.string(), fmt::join(args, " "));
  log::info(kGifExportLog, "🚀 Launching ffmpeg process...");

  FfmpegRunTexts texts;
  texts.log_progress = [](std::int32_t p, const ProgressSample&, double) {
    log::debugf(kGifExportLog, "📈 GIF export progress: {}%", p);
  };
  texts.stall_message = "❌ GIF export stalled: no progress from ffmpeg for {}s — killing process";
  texts.exit_timeout_message = "❌ ffmpeg did not exit within {}s — killing";
  texts.exit_timeout_error = AppError::coded("E_PROC_WAIT", "gif export timeout");
  // Blocks until ffmpeg has ended. With a sender, a full channel holds the run up, so the receiver
  // has to be drained on another thread meanwhile.
  CALYVANE_TRY(FfmpegRunEnd end, run_ffmpeg_with_progress(ffmpeg, args, duration, sender, texts, limits));

  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (!end.success) {
    log::error(kGifExportLog, "");
    log::error(kGifExportLog, "❌ ╔══════════════════════════════════════════╗");
    log::error(kGifExportLog, "❌ ║     FFMPEG GIF EXPORT FAILED             ║");
    log::error(kGifExportLog, "❌ ╚══════════════════════════════════════════╝");
    log::error(kGifExportLog, "");
    log::errorf(kGifExportLog, "⏱️  Failed after: {:.2f}s", elapsed);
    // Asked first so that a full disk is returned as E_IO with the system's reason, not as the
    // general E_VIDEO_PROCESS.
    if (auto write_failure = ffmpeg_write_failure(end)) return fail(*write_failure);
    return fail(ffmpeg_exit_error(end));
  }
  // A clean exit after a failed write still left a truncated GIF.
  if (auto write_failure = ffmpeg_write_failure(end)) return fail(*write_failure);
  const double mb = file_megabytes(output);
  log::info(kGifExportLog, "");
  log::info(kGifExportLog, "✅ ╔══════════════════════════════════════════╗");
  log::info(kGifExportLog, "✅ ║     FFMPEG GIF EXPORT SUCCESSFUL         ║");
  log::info(kGifExportLog, "✅ ╚══════════════════════════════════════════╝");
  log::info(kGifExportLog, "");
  log::info(kGifExportLog, "📊 Statistics:");
  log::infof(kGifExportLog, "   Clip duration: {:.2f}s", duration);
  log::infof(kGifExportLog, "   File size: {:.2f} MB", mb);
  log::infof(kGifExportLog, "   Total time: {:.2f}s", elapsed);
  log::infof(kGifExportLog, "   Speed: {:.1f}x realtime", elapsed > 0 ? duration / elapsed : 0.0);
  log::info(kGifExportLog, "");
  // A zero exit code alone does not prove there is a GIF, so a missing or empty file still fails
  // the export here.
  CALYVANE_TRY_VOID(check_output_file(output));
  return output;
}

}  // namespace calyvane
