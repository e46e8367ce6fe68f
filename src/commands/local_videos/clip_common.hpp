#pragma once
// What the clip and the GIF export share: the user's time range, telling a
// YouTube address from any other, the name of the rendered file, the
// progress event, and handing the finished file to the library.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "commands/local_videos/library_state.hpp"
#include "core/error.hpp"

namespace calyvane::commands {

inline constexpr std::string_view kSaveProgressEvent = "local-video:save-progress";
inline constexpr std::string_view kGifProgressEvent = "local-video:gif-progress";

// Sends an event to the pages; failures are the emitter's own business.
using EventEmitter = std::function<void(std::string_view event, const nlohmann::json& payload)>;

// "M:S" or "H:M:S"; each part a non-negative decimal number, not trimmed,
// without upper bound. Plain-message failures: "Invalid time format: <text>",
// "Invalid <hours|minutes|seconds>: <part>", "Time is out of range: <text>".
Result<double> parse_time_to_seconds(std::string_view text);
// Both boundaries; "Invalid start time '<text>': <reason>", "Invalid end
// time ...", or "[E_TIME_START_AFTER_END]" unless start < end.
Result<std::pair<double, double>> parse_time_range(std::string_view start_text, std::string_view end_text);

// True for youtube.com and its sub-domains and for youtu.be, with or without
// an http(s) scheme, whatever the case, user information or port.
bool is_youtube_host(std::string_view url);

// The text without leading and trailing ASCII white space.
std::string_view trim_ws(std::string_view s);

// Deletes a clip's scratch folder; a failure only leaves it behind.
void remove_folder_quietly(const std::filesystem::path& folder);

// "MMmSSs" of the whole seconds (clamped to 0..4294967295), minutes not
// limited: 3725 s is "62m05s".
std::string format_clip_time(double seconds);

// "<title>_<start>-<end>_<id>_<8 hex>.<ext>": the title through
// sanitize_filename, the id through file_name_token (the raw id may hold
// anything a page address holds), a fresh UUID's first 8 digits.
std::string clip_file_name(std::string_view title, double start, double end, std::string_view video_id,
                           std::string_view ext);

// The payload of "local-video:save-progress" and "local-video:gif-progress";
// only the fields that are set are written, a non-finite number as null.
struct LocalVideoProgress {
  double progress = 0;
  std::string video_id;
  std::string phase;
  std::optional<double> current_time;
  std::optional<double> total_time;
  std::optional<std::string> eta;
};
nlohmann::json local_video_progress_json(const LocalVideoProgress& p);
void emit_progress(const EventEmitter& emit, std::string_view event, const LocalVideoProgress& p);

// Announces the library phase (98 %), then under the library's write lock
// indexes the file (add_probed_video) and gives it the user's title. An
// indexing failure is answered and the file stays where it is; a refused
// title keeps the file's stem as the title.
Result<LocalVideo> add_rendered_clip_to_library(const EventEmitter& emit, LocalVideosState& state,
                                                std::string_view event, std::string_view video_id,
                                                const std::filesystem::path& file, std::string_view title);

void log_clip_summary(const LocalVideo& video);

// Whether a rendered or downloaded section holds about the span asked for:
// ffprobe must read a video whose duration falls short of `asked` by no
// more than a second (or 5 % of a long span). A run that exits cleanly may
// still have left a truncated file (a full disk). Failure:
// "[E_OUTPUT_EMPTY]" with what the file holds. Nothing is checked without
// tools, or when ffprobe cannot run.
Result<void> check_rendered_span(const std::optional<FfmpegTools>& tools, const std::filesystem::path& file,
                                 double asked);

}  // namespace calyvane::commands
