// The section download of the clip and GIF exports and its progress relays.
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "commands/local_videos/clip_export.hpp"
#include "commands/local_videos/validation.hpp"
#include "logging/log.hpp"
#include "services/ffmpeg/stream_clip.hpp"
#include "services/ytdlp/ytdlp_stream.hpp"

namespace calyvane::commands {

namespace {

constexpr std::string_view kClipSectionLog = kLocalVideosTarget;
// In percentage points of the tool's own progress, not of the overall figure.
constexpr double kRelayLogStep = 10.0;

// A relay thread: takes every message of its channel until the channel is
// closed and drained. Nothing escapes the thread.
template <typename Body>
std::jthread start_relay(Body body) {
  // An exception that leaves a thread's function ends the program, hence the two handlers. The
  // lambda is mutable because the body it owns changes its receiver while reading.
  return std::jthread([body = std::move(body)]() mutable {
    try {
      body();
    } catch (const std::exception& e) {
      log::errorf(kClipSectionLog, "progress relay failed: {}", e.what());
    } catch (...) {
      log::error(kClipSectionLog, "progress relay failed");
    }
  });
}

// Everything the thread needs is passed by value and moved in, so it does not depend on the
// caller's request. span is the width of the progress window, not its end.
std::jthread relay_ffmpeg_clip_progress(EventEmitter emit, std::string video_id, ClipProgressReceiver receiver,
                                        double from, double span, std::string event) {
  return start_relay([emit = std::move(emit), video_id = std::move(video_id), receiver = std::move(receiver), from,
                      span, event = std::move(event)]() mutable {
    double last_logged = 0;
    while (auto sample = receiver.recv()) {
      // With from 10 and span 85, a sample at 50 % becomes 52.5 % overall.
      const double overall = from + span * sample->percent / 100.0;
      // Thins out the log only; an event is still sent for each sample. Samples of 3, 12, 21 and
      // 22 % log 12 and 22, and 100 % or more is logged whatever came before.
      if (sample->percent >= 100.0 || sample->percent >= last_logged + kRelayLogStep) {
        log::debugf(kClipSectionLog, "📊 ffmpeg: {:.1f}% (overall {:.1f}%)", sample->percent, overall);
        last_logged = sample->percent;
      }
      emit_progress(emit, event, {overall, video_id, "download", sample->seconds, sample->total, {}});
    }
  });
}

// The channel carries a bare percentage, so unlike the ffmpeg relay these events have no current
// or total time.
std::jthread relay_ytdlp_clip_progress(EventEmitter emit, std::string video_id, ChannelReceiver<double> receiver,
                                       double from, double span, std::string event) {
  return start_relay([emit = std::move(emit), video_id = std::move(video_id), receiver = std::move(receiver), from,
                      span, event = std::move(event)]() mutable {
    double last_logged = 0;
    while (auto percent = receiver.recv()) {
      const double overall = from + span * *percent / 100.0;
      if (*percent >= 100.0 || *percent >= last_logged + kRelayLogStep) {
        log::debugf(kClipSectionLog, "📊 yt-dlp: {:.1f}% (overall {:.1f}%)", *percent, overall);
        last_logged = *percent;
      }
      emit_progress(emit, event, {overall, video_id, "download", {}, {}, {}});
    }
  });
}

Result<void> download_by_sections(const ClipExportEnv& env, const ClipSectionRequest& r) {
  log::info(kClipSectionLog, "📥 Clip via yt-dlp --download-sections");
  // The asterisk tells yt-dlp that a time range follows and not a chapter pattern. 62.5 to 70 s
  // becomes "*62.500-70.000".
  const std::string section = fmt::format("*{:.3f}-{:.3f}", r.start, r.end);
  // Resolved before the channel and the thread exist, so a failure here can return with nothing to
  // shut down.
  CALYVANE_TRY(auto ytdlp, resolve_ytdlp_path(*env.ytdlp));
  // The relay ends once the channel closes: every way out below closes it
  // before the relay is joined.
  auto [sender, receiver] = make_channel<double>();
  // Shared between the sink and this function, so the channel can be closed below although the
  // sink still holds the sender.
  auto shared_sender = std::make_shared<ChannelSender<double>>(std::move(sender));
  auto relay = relay_ytdlp_clip_progress(env.emit, r.video_id, std::move(receiver), r.progress_from,
                                         r.progress_to - r.progress_from, std::string(r.event));
  // Declared after relay and so destroyed before it: if the download throws, the channel closes
  // first and the thread's joining destructor can finish. In the other order it would wait for a
  // message that never comes.
  ChannelCloser closer{*shared_sender};
  // The result of send is dropped on purpose: a progress message that cannot be delivered does not
  // disturb the download.
  auto sink = [shared_sender](const DownloadProgress& p) { (void)shared_sender->send(p.percent); };
  auto done = download_with_ytdlp(ytdlp, r.url, r.output, r.video_id, r.quality, section, sink, r.cancel,
                                  env.ytdlp_options);
  // Close, then join: the relay leaves its loop only when the channel is closed. The join also
  // lets the last "download" event go out before this function returns, so none follows the
  // library phase.
  shared_sender->close();
  relay.join();
  if (!done) {
    log::errorf(kClipSectionLog, "❌ yt-dlp clip download failed: {}", done.error().text());
    return std::unexpected(done.error());
  }
  return {};
}

// Answers what the stream met under a clean ffmpeg run (StreamClipRun).
Result<std::optional<std::string>> download_by_stream_copy(const ClipExportEnv& env, const ClipSectionRequest& r) {
  log::info(kClipSectionLog, "🔗 Clip via yt-dlp -g + ffmpeg stream copy");
  emit_progress(env.emit, r.event, {r.progress_from, r.video_id, "urls", {}, {}, "получение URL потоков..."});
  CALYVANE_TRY(auto ytdlp, resolve_ytdlp_path(*env.ytdlp));
  auto info = env.ytdlp_options.common ? get_stream_url(ytdlp, r.url, r.quality, *env.ytdlp_options.common)
                                       : get_stream_url(ytdlp, r.url, r.quality);
  if (!info) return fail_coded("E_NO_STREAM_URL", info.error().text());
  log::infof(kClipSectionLog, "   📐 Resolution: {} | audio: {}", info->resolution, info->audio_url ? "separate" : "muxed");

  // A check given in the environment replaces the default one. Video and audio go through the same
  // check, and a refusal of either returns before ffmpeg is started.
  const std::function<Result<std::string>(std::string_view)> check =
      env.check_stream_host ? env.check_stream_host : ensure_public_stream_host;
  // ffmpeg gets the addresses exactly as they were checked.
  CALYVANE_TRY(std::string video_url, check(info->url));
  std::optional<std::string> audio_url;
  // Without an audio address the sound is already part of the video stream, and audio_url stays
  // empty for the run.
  if (info->audio_url) {
    CALYVANE_TRY(audio_url, check(*info->audio_url));
  }

  std::optional<std::filesystem::path> ffmpeg;
  {
    // The path is copied out under the shared lock, so the library is not held during the ffmpeg
    // run.
    std::shared_lock lock(env.library->lock);
    if (env.library->library.tools) ffmpeg = env.library->library.tools->ffmpeg;
  }
  if (!ffmpeg) return fail_message("FFmpeg not available");
  auto [sender, receiver] = make_channel<ClipProgressSample>();
  auto relay = relay_ffmpeg_clip_progress(env.emit, r.video_id, std::move(receiver), r.progress_from,
                                          r.progress_to - r.progress_from, std::string(r.event));
  // As in download_by_sections, this closes the channel before the relay is joined if the run
  // throws. The run gets only a pointer to the sender, which stays owned here.
  ChannelCloser closer{sender};
  // The run takes a start and a length, not an end: a section from 60 to 90 s is passed as 60 and
  // 30.
  auto done = remove_partial_output(
      run_stream_clip(*ffmpeg, video_url, audio_url, r.output, r.start, r.end - r.start, &sender, env.ffmpeg_limits,
                      env.stream_client),
      r.output);
  // The relay has to see the channel closed before the join, on failure as on success, so both
  // come ahead of the look at done.
  sender.close();
  relay.join();
  if (!done) {
    log::errorf(kClipSectionLog, "❌ ffmpeg clip download failed: {}", done.error().text());
    return std::unexpected(done.error());
  }
  return done->stream_failure;
}

}  // namespace

// Both ways of downloading end in the same check of the file, because a tool's clean exit does not
// prove that the whole span arrived. Only the stream copy can set stream_failure.
Result<void> download_clip_section(const ClipExportEnv& env, const ClipSectionRequest& request) {
  std::optional<std::string> stream_failure;
  if (request.use_sections) {
    CALYVANE_TRY_VOID(download_by_sections(env, request));
  } else {
    CALYVANE_TRY(stream_failure, download_by_stream_copy(env, request));
  }
  // A copy of the tools, so that ffprobe runs without the library lock.
  std::optional<FfmpegTools> tools;
  {
    std::shared_lock lock(env.library->lock);
    tools = env.library->library.tools;
  }
  auto whole = check_rendered_span(tools, request.output, request.end - request.start);
  // A section cut short by a stream that failed under ffmpeg: what failed
  // is the reason, not the file it left.
  if (!whole && stream_failure) {
    log::errorf(kClipSectionLog, "❌ ffmpeg clip download failed: {}", *stream_failure);
    whole = fail_coded("E_VIDEO_PROCESS", *stream_failure);
  }
  // The verdict goes out together with the file's path, so that a section that failed the check is
  // not left behind as output.
  return remove_partial_output(std::move(whole), request.output);
}

}  // namespace calyvane::commands
