#pragma once
// What the library's ffmpeg runners (the GIF conversion and the stream clip)
// share: ffmpeg is started from an argument vector with "-progress pipe:1",
// its standard output is read line by line for progress ("out_time_ms=..."),
// its standard error is collected beside it, a run that prints no progress
// line for the stall limit or does not exit soon after its output ended is
// killed with its whole process group, and the finished file is checked.
// Each runner adds its command line, its texts and its own error codes.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "logging/log.hpp"
#include "platform/process.hpp"
#include "services/ffmpeg/progress_channel.hpp"

namespace calyvane {

inline constexpr std::string_view kFfmpegTarget = "FFMPEG";
inline constexpr int kFfmpegStallSecs = 120;
inline constexpr int kFfmpegExitWaitSecs = 30;
inline constexpr std::size_t kStderrLogLines = 20;
inline constexpr std::size_t kStderrDigestChars = 80;

struct ProgressSample {
  double seconds = 0;  // position reached in the output
  double percent = 0;  // 0 to 100
  bool operator==(const ProgressSample&) const = default;
};

// What a runner hands its caller for every progress line: percent (0 to
// 100, not rounded), seconds reached, total seconds of the clip.
struct ClipProgressSample {
  double percent = 0;
  double seconds = 0;
  double total = 0;
  bool operator==(const ClipProgressSample&) const = default;
};
using ClipProgressSender = ChannelSender<ClipProgressSample>;
using ClipProgressReceiver = ChannelReceiver<ClipProgressSample>;

// "out_time_ms=" and a decimal integer (an optional sign, digits, nothing
// else). ffmpeg prints microseconds under this name, so seconds = value /
// 1,000,000; percent = seconds / duration * 100 held to 0..100. Anything
// else ("N/A", "out_time_us=", a leading space) gives nothing.
std::optional<ProgressSample> parse_progress_line(std::string_view line, double duration);

// The whole percent of a sample: truncated toward zero, saturating, NaN as 0.
std::int32_t whole_percent(double percent);

// Logs a non-empty standard-error text (its first 20 lines, then
// "... (truncated)" when there are more) and answers its digest: the first
// line holding "error", "Error", "not on whitelist" or "Protocol not found",
// cut to 80 characters.
std::optional<std::string> capture_ffmpeg_stderr(std::string_view text);

// "[E_OUTPUT_EMPTY]" when the file is missing, unreadable or empty.
Result<void> check_output_file(const std::filesystem::path& path);

// Deletes the file at `path` when `result` is a failure; answers `result`
// unchanged either way.
template <typename T>
Result<T> remove_partial_output(Result<T> result, const std::filesystem::path& path);
void remove_partial_file(const std::filesystem::path& path);

template <typename T>
Result<T> remove_partial_output(Result<T> result, const std::filesystem::path& path) {
  if (!result) remove_partial_file(path);
  return result;
}

// The limits of one run; tests shorten them.
struct FfmpegLimits {
  std::chrono::milliseconds stall{std::chrono::seconds(kFfmpegStallSecs)};
  std::chrono::milliseconds exit_wait{std::chrono::seconds(kFfmpegExitWaitSecs)};
};

// The runner's own texts and errors inside the shared run.
struct FfmpegRunTexts {
  // Called with the whole percent when it is 100 or 10 above the last
  // logged one, and with the sample and the seconds since the start.
  std::function<void(std::int32_t percent, const ProgressSample& sample, double elapsed)> log_progress;
  std::string_view stall_message;         // "{}" takes the limit in seconds
  std::string_view exit_timeout_message;  // "{}" takes the limit in seconds
  AppError exit_timeout_error = AppError::coded("E_DOWNLOAD_STALLED", "");
};

struct FfmpegRunEnd {
  int exit_code = -1;  // -1 when ended by a signal
  bool success = false;
  std::string stderr_text;  // empty when it was not valid UTF-8
};

// Starts ffmpeg (E_FFMPEG_SPAWN), reads progress until its output ends
// (E_DOWNLOAD_STALLED "<limit>s" on silence), waits for its exit (the
// runner's error past the limit) and answers how it ended. Each progress
// sample goes to `sender` when there is one, waiting for room. When this
// returns, ffmpeg and everything it started have ended. `env` is applied
// over ffmpeg's environment.
Result<FfmpegRunEnd> run_ffmpeg_with_progress(const std::filesystem::path& ffmpeg,
                                              const std::vector<std::string>& args, double duration,
                                              ClipProgressSender* sender, const FfmpegRunTexts& texts,
                                              const FfmpegLimits& limits,
                                              const std::vector<platform::EnvOverride>& env = {});

// The failure after a non-zero exit: the standard error logged, then
// "[E_VIDEO_PROCESS]" with its digest (or alone).
AppError ffmpeg_exit_error(const FfmpegRunEnd& end);

// What standard error says about writing the output: the system's reason
// of the first line telling that the output could not be written ("No
// space left on device" from "Error writing trailer of ...: No space left
// on device"), cut to 80 characters; none when no line says so ("Invalid
// argument" is a muxer refusing its trailer, not a failed write). ffmpeg 5.1
// exits with 0 after a failed trailer or close, leaving a truncated file.
std::optional<std::string> output_write_error(std::string_view stderr_text);

// The failure of a run whose output could not be written, whatever its exit
// code: the standard error logged, then "[E_IO]" with the reason. None when
// the output was written.
std::optional<AppError> ffmpeg_write_failure(const FfmpegRunEnd& end);

// An empty line, the three-line banner "<sign> ╔" 42 × "═" "╗", "<sign> ║"
// `inner` "║", "<sign> ╚" 42 × "═" "╝", and an empty line, at `level`.
void log_banner(log::Level level, std::string_view target, std::string_view sign, std::string_view inner);

// The size of a file in MB (1,000,000 bytes), 0 when it cannot be read.
double file_megabytes(const std::filesystem::path& path);

}  // namespace calyvane
