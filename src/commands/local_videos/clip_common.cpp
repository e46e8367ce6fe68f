/*
 * Turns the user's typed times into a checked range, names the rendered clip, reports progress to
 * the pages and hands the finished file to the library. A range runs through parse_time_range,
 * parse_time_to_seconds, parse_component and read_float, and a failure on that path comes back as
 * text that names the offending input. The helpers keep no state between calls; the library they
 * work on belongs to the caller and is changed here only by add_rendered_clip_to_library, under
 * its exclusive lock. check_rendered_span belongs before that hand-over, while a short file can
 * still be dropped instead of indexed.
 */
#include "commands/local_videos/clip_common.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "commands/local_videos/validation.hpp"
#include "core/file_name.hpp"
#include "core/text_case.hpp"
#include "core/uuid.hpp"
#include "logging/log.hpp"

namespace calyvane::commands {

namespace {

constexpr std::string_view kClipCommonLog = kLocalVideosTarget;

// Empty parts are kept, so the count is one more than the number of colons: "1:" gives "1" and "",
// and an empty text gives one empty part. parse_time_to_seconds relies on that count to pick the
// format. The views point into the caller's text.
std::vector<std::string_view> split_colons(std::string_view text) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto at = text.find(':');
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return parts;
}

// A decimal number as the usual float syntax writes it: an optional sign,
// digits, fraction, exponent; also the words for infinity and not-a-number,
// which the range test then refuses.
std::optional<double> read_float(std::string_view s) {
  // std::from_chars takes no leading plus, so it is stripped here. A second sign is refused, since
  // "+-5" would otherwise be read as -5.
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole part has to be consumed: "12s" stops at the "s" and is refused, as is a part with a
  // blank after the digits.
  if (end != s.data() + s.size()) return std::nullopt;
  // On overflow std::from_chars leaves v untouched, so without a look at ec "1e999" would come
  // back as 0.
  if (ec == std::errc::result_out_of_range) return std::nullopt;
  if (ec != std::errc{}) return std::nullopt;
  return v;
}

Result<double> parse_component(std::string_view part, std::string_view label) {
  auto v = read_float(part);
  if (!v || std::isnan(*v) || std::isinf(*v) || *v < 0) return fail_message(fmt::format("Invalid {}: {}", label, part));
  return *v == 0 ? 0.0 : *v;  // a negative zero counts as zero
}

// JSON has no number for infinity or not-a-number, so null is stored in their place.
nlohmann::json number_or_null(double v) { return std::isfinite(v) ? nlohmann::json(v) : nlohmann::json(nullptr); }

}  // namespace

// The result is a view into the caller's text and must not outlive it.
std::string_view trim_ws(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

// The error_code overload reports file system errors through ec instead of throwing, and a folder
// that does not exist is not an error for it.
void remove_folder_quietly(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

Result<double> parse_time_to_seconds(std::string_view text) {
  const auto parts = split_colons(text);
  double total = 0;
  if (parts.size() == 2) {
    CALYVANE_TRY(double minutes, parse_component(parts[0], "minutes"));
    CALYVANE_TRY(double seconds, parse_component(parts[1], "seconds"));
    total = minutes * 60.0 + seconds;
  } else if (parts.size() == 3) {
    CALYVANE_TRY(double hours, parse_component(parts[0], "hours"));
    CALYVANE_TRY(double minutes, parse_component(parts[1], "minutes"));
    CALYVANE_TRY(double seconds, parse_component(parts[2], "seconds"));
    total = minutes * 60.0 + hours * 3600.0 + seconds;
  } else {
    return fail_message(fmt::format("Invalid time format: {}", text));
  }
  // Each part is finite by now, but the products can still overflow: "1e308:0" passes
  // parse_component and becomes infinite when multiplied by 60.
  if (!std::isfinite(total)) return fail_message(fmt::format("Time is out of range: {}", text));
  return total;
}

Result<std::pair<double, double>> parse_time_range(std::string_view start_text, std::string_view end_text) {
  log::debug(kClipCommonLog, "🔢 Parsing time strings...");
  auto start = parse_time_to_seconds(start_text);
  if (!start) return fail_message(fmt::format("Invalid start time '{}': {}", start_text, start.error().text()));
  auto end = parse_time_to_seconds(end_text);
  if (!end) return fail_message(fmt::format("Invalid end time '{}': {}", end_text, end.error().text()));
  log::debugf(kClipCommonLog, "✅ Parsed times: start={}s, end={}s", *start, *end);
  // Equal boundaries are refused too ("1:00" and "0:60" are both 60 s), so a caller can count on
  // end - start being above zero.
  if (*start >= *end) {
    log::error(kClipCommonLog, "❌ Invalid time range: start >= end");
    return fail_coded("E_TIME_START_AFTER_END", "");
  }
  return std::pair{*start, *end};
}

bool is_youtube_host(std::string_view url) {
  const std::string lowered = lowercase_ascii(trim_ws(url));
  // s is a view into lowered, which therefore has to stay alive until the comparison at the end.
  std::string_view s = lowered;
  if (s.starts_with("https://")) {
    s.remove_prefix(8);
  } else if (s.starts_with("http://")) {
    s.remove_prefix(7);
  }
  s = s.substr(0, s.find('/'));
  if (auto at = s.rfind('@'); at != std::string_view::npos) s.remove_prefix(at + 1);
  s = s.substr(0, s.find(':'));
  // The leading dot in the suffix keeps "notyoutube.com" from matching.
  return s == "youtube.com" || s.ends_with(".youtube.com") || s == "youtu.be";
}

std::string format_clip_time(double seconds) {
  double v = seconds;
  // Not-a-number compares false with everything, so the range tests alone would let it through.
  // Both clamps come before the cast, because converting a double that the integer type cannot
  // hold is undefined. The cast drops the fraction: 59.9 s is "00m59s".
  if (std::isnan(v) || v < 0) v = 0;
  if (v > 4294967295.0) v = 4294967295.0;
  const auto s = static_cast<std::uint64_t>(v);
  return fmt::format("{:02}m{:02}s", s / 60, s % 60);
}

std::string clip_file_name(std::string_view title, double start, double end, std::string_view video_id,
                           std::string_view ext) {
  // The UUID digits keep two exports of the same title, range and id apart; without them the
  // second would get the name of the first.
  return fmt::format("{}_{}-{}_{}_{}.{}", sanitize_filename(title), format_clip_time(start), format_clip_time(end),
                     file_name_token(video_id), new_uuid_v4().substr(0, 8), ext);
}

nlohmann::json local_video_progress_json(const LocalVideoProgress& p) {
  nlohmann::json j = nlohmann::json::object();
  j["progress"] = number_or_null(p.progress);
  j["videoId"] = p.video_id;
  j["phase"] = p.phase;
  // An optional field that is not set is left out, so a null in the payload means a value that was
  // set but is not finite.
  if (p.current_time) j["currentTime"] = number_or_null(*p.current_time);
  if (p.total_time) j["totalTime"] = number_or_null(*p.total_time);
  if (p.eta) j["eta"] = *p.eta;
  return j;
}

void emit_progress(const EventEmitter& emit, std::string_view event, const LocalVideoProgress& p) {
  if (!emit) return;
  // Building the payload is inside the try as well, so neither it nor the emitter can end an
  // export with an exception.
  try {
    emit(event, local_video_progress_json(p));
  } catch (...) {
    // A page that cannot be told is no reason to stop the export.
  }
}

Result<LocalVideo> add_rendered_clip_to_library(const EventEmitter& emit, LocalVideosState& state,
                                                std::string_view event, std::string_view video_id,
                                                const std::filesystem::path& file, std::string_view title) {
  // Sent before the lock is taken, so the emitter does not run while the library is held.
  emit_progress(emit, event, {98.0, std::string(video_id), "library", {}, {}, "добавление в библиотеку..."});
  // Held until the return, over both indexing and titling, so nobody who takes the lock sees the
  // video with its default title in between.
  std::unique_lock lock(state.lock);
  log::debug(kClipCommonLog, "📥 Adding rendered file to library...");
  auto added = add_probed_video(state.library, file.string());
  if (!added) {
    log::errorf(kClipCommonLog, "❌ rendered file could not be indexed, KEPT on disk at {}: {}", file.string(),
                added.error().text());
    return added;
  }
  log::debugf(kClipCommonLog, "📝 Setting custom title: {}", title);
  auto titled = set_video_title(state.library, added->id, title);
  if (!titled) {
    log::warnf(kClipCommonLog, "⚠️  Title update failed for {}, keeping default title: {}", added->id, titled.error().text());
    return added;
  }
  return titled;
}

Result<void> check_rendered_span(const std::optional<FfmpegTools>& tools, const std::filesystem::path& file,
                                 double asked) {
  if (!tools) return {};
  const auto answer = probe_video(*tools, file);
  // A probe that did not run says nothing about the file, so the export is not failed for it.
  if (answer.kind == ProbeAnswer::Kind::NotRun) return {};
  if (!answer.has_video()) {
    log::errorf(kClipCommonLog, "❌ Rendered file cannot be read as a video: {}", file.string());
    return fail_coded("E_OUTPUT_EMPTY", "the file cannot be read as a video");
  }
  // The second applies up to 20 s, the 5 % beyond: a 10 s clip may hold 9 s, a 60 s clip 57 s.
  // Only a shortfall counts; a file longer than asked passes.
  const double tolerance = std::max(1.0, asked * 0.05);
  if (answer.result.duration + tolerance < asked) {
    log::errorf(kClipCommonLog, "❌ Rendered file holds {:.2f}s of the {:.2f}s asked: {}", answer.result.duration, asked,
                file.string());
    return fail_coded("E_OUTPUT_EMPTY",
                      fmt::format("the file holds {:.2f}s of the {:.2f}s asked", answer.result.duration, asked));
  }
  return {};
}

void log_clip_summary(const LocalVideo& v) {
  log::info(kClipCommonLog, "📋 Summary:");
  log::infof(kClipCommonLog, "   Video ID: {}", v.id);
  log::debugf(kClipCommonLog, "   Title: {}", v.title);
  log::infof(kClipCommonLog, "   Duration: {:.2f}s", v.duration);
  // Megabytes here are decimal: 2,500,000 bytes are logged as 2.50 MB.
  log::infof(kClipCommonLog, "   Size: {:.2f} MB", static_cast<double>(v.file_size) / 1'000'000.0);
  log::infof(kClipCommonLog, "   Resolution: {}x{}", v.width, v.height);
  log::infof(kClipCommonLog, "   Path: {}", v.file_path);
}

}  // namespace calyvane::commands
