/*
 * Runs ffmpeg as a child process, follows its progress output and turns its error text into short
 * reasons. Output callbacks feed a LineQueue and a StderrCollector, while run_ffmpeg_with_progress
 * takes lines from the queue, reports samples and enforces the stall and exit limits. It answers
 * an FfmpegRunEnd even for a non-zero exit code; judging that is left to ffmpeg_exit_error and
 * ffmpeg_write_failure, which search the collected text. check_output_file and remove_partial_file
 * deal with the file a run leaves behind.
 */
#include "services/ffmpeg/ffmpeg_run.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/utf8.hpp"
#include "platform/process.hpp"

namespace calyvane {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kProgressKey = "out_time_ms=";
// Caps the memory a talkative run can take: a line that would pass the limit together with its
// newline is dropped whole.
constexpr std::size_t kMaxStderrBytes = 4u * 1024u * 1024u;

// Standard-output lines and the end of the output, in the order read.
struct LineQueue {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::optional<std::string>> items;  // no value: the output ended
  // Once set, push discards what it is given, so lines read after the run was given up do not pile
  // up.
  bool closed = false;

  void push(std::optional<std::string> item) {
    std::lock_guard lock(mu);
    if (closed) return;
    items.push_back(std::move(item));
    cv.notify_all();
  }
  void close() {
    std::lock_guard lock(mu);
    closed = true;
    items.clear();
  }
};

// The collector of standard error: everything ffmpeg wrote there, line by
// line as the reader delivers it.
struct StderrCollector {
  std::mutex mu;
  std::string text;
  bool overflow = false;

  void add(std::string_view line) {
    std::lock_guard lock(mu);
    if (text.size() + line.size() + 1 > kMaxStderrBytes) {
      overflow = true;
      return;
    }
    text.append(line);
    text.push_back('\n');
  }
  std::string take() {
    std::lock_guard lock(mu);
    // Bytes that are not UTF-8 make the text unusable as a whole.
    if (!utf8::is_valid(text)) return {};
    return std::move(text);
  }
};

// The views point into `text`, which must outlive them. A final newline adds no empty line, but
// blank lines in between are kept: "a\r\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

std::string first_code_points(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; i < text.size() && count < n; ++count) {
    char32_t c = 0;
    std::size_t len = utf8::decode_one(text, i, c);
    // A length of 0 from the decoder still advances one byte, or the loop could stand still on it
    // until the count ran out.
    i += len == 0 ? 1 : len;
  }
  return std::string(text.substr(0, i));
}

// Closing the queue first makes late output harmless, killing the group also reaches processes
// ffmpeg started in it, and the wait collects the exit status so that no zombie remains.
void kill_and_reap(platform::ChildProcess& child, LineQueue& queue) {
  queue.close();
  child.kill_group();
  (void)child.wait();
}

long long limit_secs(std::chrono::milliseconds limit) {
  return std::chrono::duration_cast<std::chrono::seconds>(limit).count();
}

}  // namespace

// The value is read as microseconds despite its key: "out_time_ms=5000000" with a duration of 20
// gives 5 seconds and 25 percent. The percentage is clamped to 0..100, but a zero duration with a
// zero time gives NaN, which passes both comparisons and is left for whole_percent to turn into 0.
std::optional<ProgressSample> parse_progress_line(std::string_view line, double duration) {
  if (!line.starts_with(kProgressKey) || line.size() == kProgressKey.size()) return std::nullopt;
  std::string_view value = line.substr(kProgressKey.size());
  // from_chars takes a minus but no plus, so one plus is removed here. A second sign is refused,
  // otherwise "+-5" would be read as -5.
  if (value.front() == '+') {
    value.remove_prefix(1);
    if (value.empty() || value.front() == '+' || value.front() == '-') return std::nullopt;
  }
  std::int64_t micros = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), micros);
  // The number must fill the whole value, so "N/A" or trailing characters make the line count as
  // no sample.
  if (ec != std::errc{} || end != value.data() + value.size()) return std::nullopt;
  ProgressSample s;
  s.seconds = static_cast<double>(micros) / 1'000'000.0;
  double percent = s.seconds / duration * 100.0;
  if (percent < 0) percent = 0;
  if (percent > 100) percent = 100;
  s.percent = percent;
  return s;
}

// Converting a NaN or an out-of-range double to an integer is undefined behaviour, so those cases
// are settled before the cast. The cast cuts off the fraction: 99.9 becomes 99.
std::int32_t whole_percent(double percent) {
  if (std::isnan(percent)) return 0;
  if (percent >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  if (percent <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(percent);
}

// Logs the first kStderrLogLines lines, but searches all of them for the digest, so a reason past
// the logged part is still found. The first marked line wins; without one the answer is empty
// although the text was logged.
std::optional<std::string> capture_ffmpeg_stderr(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const auto lines = text_lines(text);
  log::error(kFfmpegTarget, "📝 FFmpeg stderr:");
  for (std::size_t i = 0; i < lines.size() && i < kStderrLogLines; ++i) log::errorf(kFfmpegTarget, "   {}", lines[i]);
  if (lines.size() > kStderrLogLines) log::error(kFfmpegTarget, "   ... (truncated)");
  // ffmpeg words the refusal of an input's protocol without "error"
  // ("Protocol 'https' not on whitelist 'http,tcp'!"), and that line is
  // the whole reason such a run failed.
  static constexpr std::string_view kMarks[] = {"error", "Error", "not on whitelist", "Protocol not found"};
  for (auto line : lines) {
    if (std::any_of(std::begin(kMarks), std::end(kMarks), [&](std::string_view m) { return line.find(m) != line.npos; }))
      return first_code_points(line, kStderrDigestChars);
  }
  return std::nullopt;
}

Result<void> check_output_file(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (!ec && size > 0) return {};
  log::errorf(kFfmpegTarget, "❌ Output file is empty/corrupt: {}", path.string());
  return fail_coded("E_OUTPUT_EMPTY", "");
}

void remove_partial_file(const fs::path& path) {
  std::error_code ec;
  // For a file that does not exist, remove answers false without an error, so that ordinary case
  // passes silently.
  if (fs::remove(path, ec)) {
    log::debugf(kFfmpegTarget, "🗑️  Removed partial output: {}", path.string());
  } else if (ec && ec != std::errc::no_such_file_or_directory) {
    log::warnf(kFfmpegTarget, "Failed to remove partial output {}: {}", path.string(), ec.message());
  }
}

void log_banner(log::Level level, std::string_view target, std::string_view sign, std::string_view inner) {
  std::string bar;
  // The frame is 42 columns wide and `inner` is printed unpadded, so the caller must supply text
  // of that width for the right border to line up.
  for (int i = 0; i < 42; ++i) bar += "═";
  log::emit(level, target, "");
  log::emit(level, target, fmt::format("{} ╔{}╗", sign, bar));
  log::emit(level, target, fmt::format("{} ║{}║", sign, inner));
  log::emit(level, target, fmt::format("{} ╚{}╝", sign, bar));
  log::emit(level, target, "");
}

double file_megabytes(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? 0.0 : static_cast<double>(size) / 1'000'000.0;
}

Result<FfmpegRunEnd> run_ffmpeg_with_progress(const fs::path& ffmpeg, const std::vector<std::string>& args,
                                              double duration, ClipProgressSender* sender,
                                              const FfmpegRunTexts& texts, const FfmpegLimits& limits,
                                              const std::vector<platform::EnvOverride>& env) {
  // The callbacks share ownership of both objects, so they remain valid for as long as the process
  // code holds a callback.
  auto queue = std::make_shared<LineQueue>();
  auto collector = std::make_shared<StderrCollector>();
  platform::StartOptions start;
  start.on_stdout_line = [queue](std::string_view line) { queue->push(std::string(line)); };
  start.on_stderr_line = [collector](std::string_view line) { collector->add(line); };
  start.on_output_end = [queue] { queue->push(std::nullopt); };
  platform::ProcessSpec spec{ffmpeg, args, {}, {}};
  spec.env = env;
  auto spawned = platform::start_process(spec, std::move(start));
  if (!spawned) {
    log::errorf(kFfmpegTarget, "❌ Failed to spawn ffmpeg: {}", spawned.error().message);
    return fail_coded("E_FFMPEG_SPAWN", spawned.error().message);
  }
  platform::ChildProcess& child = *spawned;
  log::info(kFfmpegTarget, "✅ FFmpeg process spawned");

  const auto started = std::chrono::steady_clock::now();
  std::int32_t last_logged = -1;
  for (;;) {
    std::optional<std::string> item;
    {
      std::unique_lock lock(queue->mu);
      // A fresh limit for every line; the wait for room in the channel below
      // does not count against it.
      if (!queue->cv.wait_for(lock, limits.stall, [&] { return !queue->items.empty(); })) {
        // kill_and_reap locks the queue's mutex to close it, so holding it here would deadlock.
        lock.unlock();
        log::error(kFfmpegTarget, fmt::format(fmt::runtime(texts.stall_message), limit_secs(limits.stall)));
        kill_and_reap(child, *queue);
        return fail_coded("E_DOWNLOAD_STALLED", fmt::format("{}s", limit_secs(limits.stall)));
      }
      item = std::move(queue->items.front());
      queue->items.pop_front();
    }
    if (!item) break;
    auto sample = parse_progress_line(*item, duration);
    // Lines without a usable time are skipped, yet they have already renewed the stall limit: any
    // line on standard output counts as a sign of life.
    if (!sample) continue;
    const std::int32_t p = whole_percent(sample->percent);
    // Thins the log to steps of at least ten, while the sender below gets each sample. Starting
    // from -1 the first entry comes at 9 or above: of 3, 9, 15 and 19, only 9 and 19 are logged. A
    // value of 100 is logged whatever came before.
    if (p == 100 || static_cast<std::int64_t>(p) >= static_cast<std::int64_t>(last_logged) + 10) {
      if (texts.log_progress)
        texts.log_progress(p, *sample, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
      last_logged = p;
    }
    // The result of send is ignored, so a receiver that has gone away does not stop ffmpeg.
    if (sender) (void)sender->send(ClipProgressSample{sample->percent, sample->seconds, duration});
  }

  log::info(kFfmpegTarget, "⏳ Waiting for ffmpeg to complete...");
  // The output can end before the process does, for instance while ffmpeg finishes its file, so
  // the exit has a limit of its own.
  auto status = child.wait(limits.exit_wait);
  if (!status) {
    log::error(kFfmpegTarget, fmt::format(fmt::runtime(texts.exit_timeout_message), limit_secs(limits.exit_wait)));
    kill_and_reap(child, *queue);
    return fail(texts.exit_timeout_error);
  }
  queue->close();
  FfmpegRunEnd end;
  end.exit_code = status->code;
  end.success = status->success();
  end.stderr_text = collector->take();
  return end;
}

AppError ffmpeg_exit_error(const FfmpegRunEnd& end) {
  auto digest = capture_ffmpeg_stderr(end.stderr_text);
  return AppError::coded("E_VIDEO_PROCESS", digest.value_or(std::string{}));
}

std::optional<std::string> output_write_error(std::string_view stderr_text) {
  // The muxer's own failures, and the reasons a write fails when the disk
  // does (which ffmpeg also prints after lines of its own wording).
  static constexpr std::string_view kMarks[] = {
      "Error writing trailer of", "Error closing file", "av_interleaved_write_frame():",
      "Error submitting a packet to the muxer", "Error muxing a packet", "No space left on device",
      "Disk quota exceeded", "File too large",
  };
  for (auto line : text_lines(stderr_text)) {
    const bool marked =
        std::any_of(std::begin(kMarks), std::end(kMarks), [&](std::string_view m) { return line.find(m) != line.npos; });
    if (!marked) continue;
    // The last ": " separates the reason from the wording before it:
    // "av_interleaved_write_frame(): No space left on device" yields "No space left on device". A
    // line without that separator, or with nothing after it, is used whole.
    const auto colon = line.rfind(": ");
    std::string_view reason = colon == std::string_view::npos ? line : line.substr(colon + 2);
    if (reason.empty()) reason = line;
    // A muxer refusing its own trailer (a GIF without a single frame) says
    // "Invalid argument"; no disk failure reads so. The empty file that run
    // leaves is then found empty, not unwritable.
    if (reason == "Invalid argument") continue;
    return first_code_points(reason, kStderrDigestChars);
  }
  return std::nullopt;
}

// The exit code is not consulted: a run that reported success but printed a write error still
// counts as failed. The capture call is there for its logging, and its digest is dropped in favour
// of the more precise reason.
std::optional<AppError> ffmpeg_write_failure(const FfmpegRunEnd& end) {
  auto reason = output_write_error(end.stderr_text);
  if (!reason) return std::nullopt;
  (void)capture_ffmpeg_stderr(end.stderr_text);
  log::errorf(kFfmpegTarget, "❌ ffmpeg could not write its output: {}", *reason);
  return AppError::coded("E_IO", *reason);
}

}  // namespace calyvane
