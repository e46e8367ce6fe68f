/*
 * Runs one yt-dlp download from the address check to the finished file, turning its printed lines
 * into progress messages. Output callbacks push lines of both streams into a bounded queue, and
 * the calling thread takes them out one by one, reporting progress and keeping the rest for error
 * classification. An item without a value marks the end of output; the wait for exit, the exit
 * status and the file size follow in that order. Cancellation, silence or a late exit closes the
 * queue and kills the process group.
 */
#include "services/ytdlp/ytdlp_download.hpp"

#include <charconv>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "logging/log.hpp"
#include "platform/process.hpp"
#include "services/ytdlp/video_url.hpp"
#include "services/ytdlp/ytdlp_locate.hpp"
#include "services/ytdlp/ytdlp_runner.hpp"
#include "services/ytdlp/ytdlp_text.hpp"

namespace calyvane {

namespace {

constexpr std::string_view kYtdlpDownloadLog = "YTDLP";
constexpr int kRetries = 10;
// Percentage points between two logged progress lines; the sink still receives every parsed
// update.
constexpr double kDownloadProgressLogStep = 10.0;
// The "ffmpeg_i:" prefix has yt-dlp put these options before ffmpeg's input, where they let it
// reopen a dropped connection.
constexpr std::string_view kSectionDownloaderArgs = "ffmpeg_i:-reconnect 1 -reconnect_streamed 1 -reconnect_delay_max 5";
// Lines read but not yet handled; past this the reader waits, and with it
// yt-dlp's pipes, instead of the queue growing without bound.
constexpr std::size_t kQueuedLinesCap = 4096;

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Skips leading whitespace and returns a view into `s`, empty when nothing but whitespace is left.
// Callers may rely on its pointer lying inside `s`.
std::string_view first_token(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size() && is_ascii_space(s[b])) ++b;
  std::size_t e = b;
  while (e < s.size() && !is_ascii_space(s[e])) ++e;
  return s.substr(b, e - b);
}

std::optional<double> parse_number(std::string_view s) {
  // std::from_chars rejects a leading "+", so one is dropped first.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The number must fill the whole text: "42.5" passes, "42.5x" does not.
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// The part after the first `marker` up to the next one (or the end).
std::optional<std::string_view> between_markers(std::string_view line, std::string_view marker) {
  auto at = line.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(at + marker.size());
  // With no second marker, find gives npos and substr keeps everything up to the end.
  return rest.substr(0, rest.find(marker));
}

bool has_text(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

// Lines of both streams and the end of the output, in the order the reader
// saw them.
struct DownloadLineQueue {
  std::mutex mu;
  // The `_any` variant is needed because the download loop waits with a stop token. Producers and
  // the consumer share this one variable, hence notify_all throughout.
  std::condition_variable_any cv;
  std::deque<std::optional<std::string>> items;  // no value: the output ended
  bool closed = false;                           // nobody takes lines any more

  void push(std::optional<std::string> item) {
    std::unique_lock lock(mu);
    // Blocks the output callback while the queue is full. Closing must wake it too, otherwise a
    // producer could wait forever for a consumer that has already left.
    cv.wait(lock, [&] { return closed || items.size() < kQueuedLinesCap; });
    if (closed) return;
    items.push_back(std::move(item));
    cv.notify_all();
  }
  void close() {
    std::lock_guard lock(mu);
    closed = true;
    // Pending lines are dropped, and every later push returns without storing anything.
    items.clear();
    cv.notify_all();
  }
};

void offer(const DownloadProgressSink& sink, const DownloadProgress& message) {
  if (!sink) return;
  try {
    sink(message);
  } catch (...) {
    // The consumer is gone; the download goes on without it.
  }
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void end_group(platform::ChildProcess& child, DownloadLineQueue& queue) {
  // Closing comes first so that a callback blocked on a full queue is released before the process
  // is killed and waited for. The queue's mutex must not be held by the caller, since close locks
  // it.
  queue.close();
  child.kill_group();
  (void)child.wait();
}

}  // namespace

std::optional<ParsedProgress> parse_download_progress(std::string_view line) {
  if (!has_text(line, "[download]") || !has_text(line, "%")) return std::nullopt;
  std::string_view token;
  // Walks the tokens up to the first one holding "%". In "[download]  42.5% of 10.00MiB at
  // 1.50MiB/s ETA 00:05" that is "42.5%", which gives percent 42.5, speed "1.50MiB/s" and eta
  // "00:05".
  for (std::string_view rest = line; !rest.empty();) {
    std::string_view t = first_token(rest);
    if (t.empty()) break;
    if (has_text(t, "%")) {
      token = t;
      break;
    }
    // The token is a view into `rest`, so its end pointer gives the offset to go on from: 10 after
    // "[download]".
    rest = rest.substr(static_cast<std::size_t>(t.data() + t.size() - rest.data()));
  }
  while (!token.empty() && token.back() == '%') token.remove_suffix(1);
  auto percent = parse_number(token);
  // NaN needs its own test because it parses as a number and both range comparisons are false for
  // it.
  if (!percent || std::isnan(*percent) || *percent < 0 || *percent > 100) return std::nullopt;

  ParsedProgress p;
  p.percent = *percent;
  // Speed and remaining time are optional: a line without them still counts as progress.
  if (auto part = between_markers(line, "at ")) {
    if (auto t = first_token(*part); !t.empty()) p.speed = std::string(t);
  }
  if (auto part = between_markers(line, "ETA ")) p.eta = std::string(trim_ascii_space(*part));
  return p;
}

std::string escape_output_template(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    out.push_back(c);
    // "clip 50%.mp4" becomes "clip 50%%.mp4", which yt-dlp expands back to the single sign.
    if (c == '%') out.push_back('%');
  }
  return out;
}

std::vector<std::string> ytdlp_download_args(std::string_view url, const std::filesystem::path& output,
                                             std::string_view selector, const std::optional<std::string>& section,
                                             const std::optional<std::filesystem::path>& ffmpeg_dir) {
  // "--newline" matters to the reader: it makes yt-dlp print each progress update as a line of its
  // own instead of rewriting one line.
  std::vector<std::string> args = {"--newline",
                                   "--progress",
                                   "--retries",
                                   std::to_string(kRetries),
                                   "--fragment-retries",
                                   std::to_string(kRetries),
                                   "-f",
                                   std::string(selector),
                                   "--merge-output-format",
                                   "mp4"};
  if (section) {
    args.insert(args.end(), {"--download-sections", *section, "--downloader-args", std::string(kSectionDownloaderArgs)});
    if (ffmpeg_dir) args.insert(args.end(), {"--ffmpeg-location", ffmpeg_dir->string()});
  }
  args.insert(args.end(), {"-o", escape_output_template(output.string()), std::string(url)});
  return args;
}

Result<std::filesystem::path> download_with_ytdlp(const std::filesystem::path& ytdlp, std::string_view url,
                                                  const std::filesystem::path& output_path, std::string_view video_id,
                                                  std::string_view quality, std::optional<std::string> section,
                                                  DownloadProgressSink progress, std::stop_token cancel,
                                                  const DownloadRunnerOptions& options) {
  const auto started = std::chrono::steady_clock::now();
  log::info(kYtdlpDownloadLog, "");
  log::info(kYtdlpDownloadLog, "💾 ╔══════════════════════════════════════════╗");
  log::info(kYtdlpDownloadLog, "💾 ║     YT-DLP VIDEO DOWNLOAD STARTED        ║");
  log::info(kYtdlpDownloadLog, "💾 ╚══════════════════════════════════════════╝");
  log::info(kYtdlpDownloadLog, "");
  log::debugf(kYtdlpDownloadLog, "🔗 URL: {}", url);
  log::infof(kYtdlpDownloadLog, "🆔 Video ID: {}", video_id);
  log::infof(kYtdlpDownloadLog, "🎞️  Requested format: {}", quality);
  log::infof(kYtdlpDownloadLog, "📂 Output path: {}", output_path.string());

  log::debug(kYtdlpDownloadLog, "🔍 Validating URL...");
  // A refused address returns here, before any tool is looked up or process started.
  CALYVANE_TRY_VOID(options.check_url ? options.check_url(url) : validate_video_url(url));
  log::info(kYtdlpDownloadLog, "✅ URL validation passed");

  const std::string selector = ytdlp_format_selector(quality, true);
  log::infof(kYtdlpDownloadLog, "📐 Format spec: {}", selector);

  std::optional<std::filesystem::path> ffmpeg_dir;
  // The ffmpeg folder is looked up for section downloads alone. When none is found the download
  // still goes ahead, just without "--ffmpeg-location".
  if (section) {
    if (options.ffmpeg_dir) {
      ffmpeg_dir = options.ffmpeg_dir();
    } else if (auto ffmpeg = find_helper_tool("ffmpeg"); ffmpeg && ffmpeg->has_parent_path()) {
      ffmpeg_dir = ffmpeg->parent_path();
    }
  }
  const auto args = ytdlp_download_args(url, output_path, selector, section, ffmpeg_dir);

  log::info(kYtdlpDownloadLog, "🚀 Launching yt-dlp download process...");
  log::infof(kYtdlpDownloadLog, "📂 Binary: {}", ytdlp.string());
  log::debugf(kYtdlpDownloadLog, "📝 Args: {}", fmt::join(args, " "));

  YtdlpCommonArgs& common = options.common ? *options.common : process_ytdlp_common_args();
  YtdlpCommand command = common.build(ytdlp);
  // The runtime and cookie options stay in front, and the address remains the last argument.
  command.args.insert(command.args.end(), args.begin(), args.end());

  // Shared ownership keeps the queue alive for as long as a callback still holds it, even if this
  // function has returned.
  auto queue = std::make_shared<DownloadLineQueue>();
  platform::StartOptions start;
  // Decoding makes an owned string, so the queued line does not depend on the callback's view.
  start.on_stdout_line = [queue](std::string_view line) { queue->push(decode_utf8_lossy(line)); };
  start.on_stderr_line = [queue](std::string_view line) { queue->push(decode_utf8_lossy(line)); };
  start.on_output_end = [queue] { queue->push(std::nullopt); };
  auto spawned = platform::start_process(platform::ProcessSpec{command.program, command.args, {}, {}}, std::move(start));
  if (!spawned) {
    log::errorf(kYtdlpDownloadLog, "❌ Failed to spawn yt-dlp: {}", spawned.error().message);
    return fail_coded("E_YTDLP_SPAWN", spawned.error().message);
  }
  platform::ChildProcess& child = *spawned;
  log::info(kYtdlpDownloadLog, "✅ yt-dlp process spawned successfully");

  const std::string id(video_id);
  std::deque<std::string> tail;
  std::size_t progress_count = 0;
  double last_logged = 0;
  log::info(kYtdlpDownloadLog, "📊 Starting progress monitoring...");

  for (;;) {
    std::optional<std::string> item;
    {
      std::unique_lock lock(queue->mu);
      // Cancellation is tested before waiting, so it wins over lines already queued. The wait ends
      // on an item, a stop request or the stall limit, which starts afresh for each item and so
      // measures silence, not total time.
      const bool arrived = !cancel.stop_requested() &&
                           queue->cv.wait_for(lock, cancel, options.stall_limit, [&] { return !queue->items.empty(); });
      // Tested again because a stop during the wait also ends it, and the predicate's result alone
      // cannot tell that apart from a stall.
      if (cancel.stop_requested()) {
        // end_group locks the same mutex through close, so holding it here would deadlock.
        lock.unlock();
        log::info(kYtdlpDownloadLog, "🛑 Download cancelled by the user — stopping yt-dlp");
        end_group(child, *queue);
        return fail_coded("E_DOWNLOAD_CANCELLED", "");
      }
      if (!arrived) {
        lock.unlock();
        // Whole seconds for the message: the default limit of 120000 ms reads "120s".
        const auto secs = std::chrono::duration_cast<std::chrono::seconds>(options.stall_limit).count();
        log::errorf(kYtdlpDownloadLog, "❌ Download stalled: no output from yt-dlp for {}s — killing process", secs);
        end_group(child, *queue);
        return fail_coded("E_DOWNLOAD_STALLED", fmt::format("{}s", secs));
      }
      item = std::move(queue->items.front());
      queue->items.pop_front();
      // Wakes a callback waiting for room. The lock is released at the end of this block, so
      // parsing, logging and the sink run without holding up the producers.
      queue->cv.notify_all();
    }
    if (!item) break;
    const std::string& line = *item;

    if (auto p = parse_download_progress(line)) {
      ++progress_count;
      // The first update is logged, then each one at least ten points above the last logged: after
      // 0.5 the next is at 10.5 or more.
      if (progress_count == 1 || p->percent >= last_logged + kDownloadProgressLogStep) {
        log::debugf(kYtdlpDownloadLog, "📊 Download progress: {:.1f}% | Speed: {} | ETA: {}", p->percent,
                    p->speed.value_or("unknown"), p->eta.value_or("unknown"));
        last_logged = p->percent;
      }
      // Speed and eta are moved out, so this has to follow the log line that reads them. While the
      // sink blocks, neither cancellation nor the stall limit is looked at; both are handled on
      // the next turn of the loop.
      offer(progress, DownloadProgress{id, p->percent, std::move(p->speed), std::move(p->eta)});
      continue;
    }
    if (has_text(line, "ERROR") || has_text(line, "WARNING") || has_text(line, "error:")) {
      log::warnf(kYtdlpDownloadLog, "⚠️  yt-dlp: {}", line);
    }
    // Progress lines never get here, so they cannot push error text out of the limited tail.
    tail.push_back(line);
    if (tail.size() > STDERR_TAIL_LINES) tail.pop_front();
  }

  queue->close();
  log::info(kYtdlpDownloadLog, "⏳ Waiting for download to complete...");
  // The end of output does not prove that the process has exited, so this wait has its own limit;
  // no status means it is still running.
  auto status = child.wait(options.exit_wait);
  if (!status) {
    log::errorf(kYtdlpDownloadLog, "❌ yt-dlp did not exit within {}s after closing stderr — killing",
                std::chrono::duration_cast<std::chrono::seconds>(options.exit_wait).count());
    // The queue is already closed at this point; closing it again changes nothing.
    end_group(child, *queue);
    return fail_coded("E_DOWNLOAD_STALLED", "");
  }

  if (!status->success()) {
    log::error(kYtdlpDownloadLog, "");
    log::error(kYtdlpDownloadLog, "❌ ╔══════════════════════════════════════════╗");
    log::error(kYtdlpDownloadLog, "❌ ║     YT-DLP DOWNLOAD FAILED               ║");
    log::error(kYtdlpDownloadLog, "❌ ╚══════════════════════════════════════════╝");
    log::error(kYtdlpDownloadLog, "");
    log::errorf(kYtdlpDownloadLog, "⏱️  Failed after: {:.2f}s", seconds_since(started));
    log::errorf(kYtdlpDownloadLog, "📄 Exit code: Some({})", status->code);
    // The classifier gets the kept lines oldest first, from both streams and not just standard
    // error.
    std::vector<std::string> lines(tail.begin(), tail.end());
    if (!lines.empty()) {
      log_ytdlp_stderr(lines);
    } else {
      log::error(kYtdlpDownloadLog, "📝 No stderr output captured");
    }
    return std::unexpected(classify_ytdlp_error(lines));
  }

  // yt-dlp may have printed 100% itself, so a consumer must accept that value more than once.
  offer(progress, DownloadProgress{id, 100.0, std::nullopt, std::nullopt});

  std::error_code ec;
  // The error_code overload reports a missing file without throwing. The size is meaningless when
  // `ec` is set, so `ec` is tested first.
  const auto size = std::filesystem::file_size(output_path, ec);
  if (ec) log::warn(kYtdlpDownloadLog, "⚠️  Could not get file metadata");
  if (ec || size == 0) {
    log::errorf(kYtdlpDownloadLog, "❌ Downloaded file is empty/corrupt: {}", output_path.string());
    return fail_coded("E_OUTPUT_EMPTY", "");
  }

  const double secs = seconds_since(started);
  // Decimal megabytes, to match the megabits below: 25,000,000 bytes in 10 s give 25.00 MB and 25
  // * 8 / 10 = 20.00 Mbps.
  const double mb = static_cast<double>(size) / 1'000'000.0;
  log::info(kYtdlpDownloadLog, "");
  log::info(kYtdlpDownloadLog, "✅ ╔══════════════════════════════════════════╗");
  log::info(kYtdlpDownloadLog, "✅ ║     YT-DLP DOWNLOAD SUCCESSFUL           ║");
  log::info(kYtdlpDownloadLog, "✅ ╚══════════════════════════════════════════╝");
  log::info(kYtdlpDownloadLog, "");
  log::info(kYtdlpDownloadLog, "📊 Download statistics:");
  log::infof(kYtdlpDownloadLog, "   File size: {:.2f} MB", mb);
  log::infof(kYtdlpDownloadLog, "   Total time: {:.2f}s", secs);
  log::infof(kYtdlpDownloadLog, "   Average speed: {:.2f} Mbps", secs > 0 ? mb * 8.0 / secs : 0.0);
  log::infof(kYtdlpDownloadLog, "   Progress updates: {}", progress_count);
  log::info(kYtdlpDownloadLog, "");
  return output_path;
}

}  // namespace calyvane
