/*
 * Copies a span of a remote stream, with an optional separate audio stream, into a local file
 * without re-encoding. run_stream_clip starts a relay, has it admit each URL, and gives ffmpeg the
 * admitted forms together with the relay's input options and environment. The relay has to live
 * past the ffmpeg run, because its first failure is read afterwards to explain a bad result. When
 * ffmpeg fails, a write error outranks the relay's failure, which in turn outranks ffmpeg's own
 * exit error.
 */
#include "services/ffmpeg/stream_clip.hpp"

#include <chrono>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "logging/log.hpp"
#include "services/ffmpeg/stream_relay.hpp"

namespace calyvane {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view kStreamClipLog = kFfmpegTarget;
}

std::vector<std::string> stream_clip_args(const std::string& video_url, const std::optional<std::string>& audio_url,
                                          const fs::path& output, double start, double duration,
                                          const std::vector<std::string>& input_options) {
  const std::string s = fmt::format("{:.3f}", start);
  std::vector<std::string> args = {"-y", "-hide_banner", "-loglevel", "error", "-nostats"};
  // ffmpeg applies input options to the next -i alone, so they are repeated for each input. With
  // start 90 both video and audio get -ss 90.000; without the repeat the audio would begin at 0
  // and run out of step.
  auto add_input = [&](const std::string& url) {
    args.insert(args.end(), input_options.begin(), input_options.end());
    args.insert(args.end(), {"-ss", s, "-i", url});
  };
  add_input(video_url);
  if (audio_url) add_input(*audio_url);
  // Placed after the inputs, -t limits the output. A stream copy cannot cut between keyframes, so
  // the video may begin at the keyframe before the start; make_zero shifts the timestamps so that
  // the first one is 0.
  args.insert(args.end(), {"-t", fmt::format("{:.3f}", duration), "-c", "copy", "-avoid_negative_ts", "make_zero",
                           "-progress", "pipe:1", output.string()});
  return args;
}

Result<StreamClipRun> run_stream_clip(const fs::path& ffmpeg, const std::string& video_url,
                                      const std::optional<std::string>& audio_url, const fs::path& output,
                                      double start, double duration, ClipProgressSender* sender,
                                      const FfmpegLimits& limits, const std::optional<http::ClientConfig>& client,
                                      const std::string& https_scheme) {
  const auto started = std::chrono::steady_clock::now();
  log_banner(log::Level::Info, kStreamClipLog, "🌐", "   FFMPEG STREAM CLIP DOWNLOAD STARTED    ");
  log::infof(kStreamClipLog, "📤 Output file: {}", output.string());
  log::infof(kStreamClipLog, "⏱️  Start: {:.2f}s, Duration: {:.2f}s", start, duration);
  log::infof(kStreamClipLog, "🎬 Video URL length: {} chars", video_url.size());
  if (audio_url) log::info(kStreamClipLog, "🔊 Separate audio stream: yes");

  if (duration <= 0) {
    log::errorf(kStreamClipLog, "❌ Invalid clip duration: {:.3f}s", duration);
    return fail_coded("E_CLIP_DURATION_INVALID", "");
  }
  if (output.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(output.parent_path(), ec);
    if (ec) {
      log::errorf(kStreamClipLog, "❌ Failed to create output directory: {}", ec.message());
      return fail_coded("E_DIR_CREATE", ec.message());
    }
  }
  auto built = http::HttpClient::build(client ? *client : stream_relay_client_config());
  if (!built) return fail_coded("E_VIDEO_PROCESS", fmt::format("stream client could not be built: {}", built.error().text));
  // The client is moved out, so built must not be used below. An error here or in admit returns
  // before ffmpeg is launched.
  CALYVANE_TRY(auto relay, StreamRelay::start(std::move(*built), https_scheme));
  CALYVANE_TRY(const std::string relayed_video, relay->admit(video_url));
  // Stays empty without an audio URL, and stream_clip_args then adds a single input.
  std::optional<std::string> relayed_audio;
  if (audio_url) {
    CALYVANE_TRY(relayed_audio, relay->admit(*audio_url));
  }
  const auto args =
      stream_clip_args(relayed_video, relayed_audio, output, start, duration, relay_input_options(*relay));
  log::debugf(kStreamClipLog, "🔧 FFmpeg command: {} {}", ffmpeg.string(), fmt::join(args, " "));
  log::info(kStreamClipLog, "🚀 Launching ffmpeg with HTTP range seeking...");

  FfmpegRunTexts texts;
  texts.log_progress = [duration](std::int32_t p, const ProgressSample& s, double elapsed) {
    log::debugf(kStreamClipLog, "📈 Stream download: {}% | Elapsed: {:.1f}s | Time: {:.2f}s/{:.2f}s", p, elapsed, s.seconds,
                duration);
  };
  texts.stall_message = "❌ Stream download stalled: no progress from ffmpeg for {}s — killing process";
  texts.exit_timeout_message = "❌ ffmpeg did not exit within {}s after closing stdout — killing";
  // The same code as a stall, so callers see a hung exit and a silent download alike.
  texts.exit_timeout_error = AppError::coded("E_DOWNLOAD_STALLED", "");
  CALYVANE_TRY(FfmpegRunEnd end, run_ffmpeg_with_progress(ffmpeg, args, duration, sender, texts, limits,
                                                           relay_environment(*relay)));

  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (!end.success) {
    log_banner(log::Level::Error, kStreamClipLog, "❌", "   STREAM CLIP DOWNLOAD FAILED            ");
    log::errorf(kStreamClipLog, "⏱️  Failed after: {:.2f}s", elapsed);
    if (auto write_failure = ffmpeg_write_failure(end)) return fail(*write_failure);
    // Called before the relay is asked because it also logs the standard error; its result is
    // returned when the relay has nothing to report.
    auto failed = ffmpeg_exit_error(end);
    // What the relay met says more than ffmpeg's "HTTP error 502".
    if (auto relay_failure = relay->first_failure()) return fail_coded("E_VIDEO_PROCESS", *relay_failure);
    return fail(failed);
  }
  // A clean exit after a failed write still left a truncated file.
  if (auto write_failure = ffmpeg_write_failure(end)) return fail(*write_failure);
  // The last progress line can fall short of the end, for example 59.8 of 60 seconds, so a closing
  // 100 percent is sent. It waits for room like the others; a receiver that has gone away does not
  // spoil a finished clip, so the answer is ignored.
  if (sender) (void)sender->send(ClipProgressSample{100.0, duration, duration});
  const double mb = file_megabytes(output);
  log_banner(log::Level::Info, kStreamClipLog, "✅", "   STREAM CLIP DOWNLOAD SUCCESSFUL        ");
  log::info(kStreamClipLog, "📊 Download statistics:");
  log::infof(kStreamClipLog, "   Clip duration: {:.2f}s", duration);
  log::infof(kStreamClipLog, "   File size: {:.2f} MB", mb);
  log::infof(kStreamClipLog, "   Total time: {:.2f}s", elapsed);
  // Megabytes times 8 are megabits: 30 MB in 12 s gives 20 Mbps.
  log::infof(kStreamClipLog, "   Speed: {:.2f} Mbps", elapsed > 0 ? mb * 8.0 / elapsed : 0.0);
  log::infof(kStreamClipLog, "   Ratio: {:.1f}x realtime", elapsed > 0 ? duration / elapsed : 0.0);
  log::info(kStreamClipLog, "");
  // The relay may have met a failure even though ffmpeg exited with 0; a usable file is still
  // returned, with that failure beside it.
  StreamClipRun run{relay->first_failure()};
  if (auto checked = check_output_file(output); !checked) {
    // For a missing or empty file the relay's failure names the cause, so it replaces
    // E_OUTPUT_EMPTY.
    if (run.stream_failure) return fail_coded("E_VIDEO_PROCESS", *run.stream_failure);
    return std::unexpected(checked.error());
  }
  return run;
}

}  // namespace calyvane
