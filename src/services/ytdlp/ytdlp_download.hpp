#pragma once
// yt-dlp downloading one online video, whole or one time section of it, into
// a file the caller names: what the online-video cache fill and the clip and
// GIF exports use.
//
// While yt-dlp runs, both of its output streams are read line by line (it
// prints its "[download]" progress on standard output and its remarks on
// standard error): progress lines become progress messages, every other line
// is kept (the last 200) for the failure report. yt-dlp is ended, with its
// whole process group (an ffmpeg it started included), when the caller
// cancels, when neither stream says anything for the silence limit, or when
// it does not exit soon after its output ended. Nothing is deleted: whatever
// yt-dlp left behind is the caller's to remove.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "services/ytdlp/ytdlp_args.hpp"

namespace calyvane {

inline constexpr std::size_t STDERR_TAIL_LINES = 200;
inline constexpr int STALL_TIMEOUT_SECS = 120;
inline constexpr int EXIT_WAIT_SECS = 30;

struct DownloadProgress {
  std::string video_id;
  double percent = 0;                // 0 to 100; 100 in the final message
  std::optional<std::string> speed;  // yt-dlp's speed token as printed
  std::optional<std::string> eta;    // yt-dlp's remaining-time text as printed

  bool operator==(const DownloadProgress&) const = default;
};

// Where progress goes. It may block until the consumer takes the message
// (the runner waits meanwhile); a consumer that is gone should just drop
// it. Whatever it throws is ignored: a lost consumer never stops a download.
using DownloadProgressSink = std::function<void(const DownloadProgress&)>;

// What a "[download]" line says, when it is a progress line: it holds
// "[download]" and "%", and its first whitespace-separated token holding "%"
// reads (without its trailing "%") as a number from 0 to 100.
struct ParsedProgress {
  double percent = 0;
  std::optional<std::string> speed;
  std::optional<std::string> eta;
};
std::optional<ParsedProgress> parse_download_progress(std::string_view line);

// yt-dlp's output template expands "%(...)s" fields; a literal "%" is written
// "%%". Every "%" of a path is doubled so a title or id in a file name can
// never turn into a template field.
std::string escape_output_template(std::string_view path);

// The arguments after the common ones: the download options, the section
// options when a section is given ("--ffmpeg-location" only with a known
// ffmpeg folder), "-o" with the escaped path, and the url.
std::vector<std::string> ytdlp_download_args(std::string_view url, const std::filesystem::path& output,
                                             std::string_view selector, const std::optional<std::string>& section,
                                             const std::optional<std::filesystem::path>& ffmpeg_dir);

// What tests and special callers may change; the defaults are the real ones.
struct DownloadRunnerOptions {
  YtdlpCommonArgs* common = nullptr;  // null: the process's own
  std::chrono::milliseconds stall_limit{std::chrono::seconds(STALL_TIMEOUT_SECS)};
  std::chrono::milliseconds exit_wait{std::chrono::seconds(EXIT_WAIT_SECS)};
  // The folder of ffmpeg for section downloads; null: find_helper_tool.
  std::function<std::optional<std::filesystem::path>()> ffmpeg_dir;
  // The address check; null: validate_video_url.
  std::function<Result<void>(std::string_view)> check_url;
};

// Downloads `url` into `output_path` and answers that path. Failures: the
// URL check's error; E_YTDLP_SPAWN; E_DOWNLOAD_CANCELLED (the token);
// E_DOWNLOAD_STALLED "120s" (silence) or without detail (no exit within 30 s
// after the output ended); the class of the kept lines on a failing exit;
// E_OUTPUT_EMPTY when the file is missing or empty after a clean exit (the
// final 100 % message is sent before that check). When it returns, yt-dlp
// and everything it started have ended and been reaped.
Result<std::filesystem::path> download_with_ytdlp(const std::filesystem::path& ytdlp, std::string_view url,
                                                  const std::filesystem::path& output_path, std::string_view video_id,
                                                  std::string_view quality, std::optional<std::string> section,
                                                  DownloadProgressSink progress, std::stop_token cancel,
                                                  const DownloadRunnerOptions& options = {});

}  // namespace calyvane
