/*
 * Runs yt-dlp for one address and turns the JSON it prints into a VideoInfo record, which can be
 * written out again under the program's own key names. get_video_info checks the address, builds
 * the command from the common arguments, runs it and hands the parsed document to
 * video_info_from_json. Reading is tolerant throughout: a field is taken only when it has the
 * expected type, so an odd document yields a sparse record and not an error. Failures come from
 * the address check or from the run alone.
 */
#include "services/ytdlp/video_info.hpp"

#include <chrono>

#include "core/json_member.hpp"
#include "logging/log.hpp"
#include "services/ytdlp/video_url.hpp"
#include "services/ytdlp/ytdlp_runner.hpp"

namespace calyvane {

namespace {

constexpr std::string_view kVideoInfoLog = "YTDLP";

// A non-negative integer; a negative or fractional number is no count.
std::optional<std::uint64_t> count_of(const nlohmann::json& obj, const char* key) {
  // 1234 is held as unsigned and returned at once; -5 is held as signed and refused below; 12.0 is
  // a floating-point value to the JSON library and stops at the integer test, although it is
  // whole.
  const auto* v = json_member(obj, key);
  if (!v || !v->is_number_integer()) return std::nullopt;
  // The unsigned case comes first because a value above the signed 64-bit maximum would not
  // survive the signed read below.
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  const auto n = v->get<std::int64_t>();
  if (n < 0) return std::nullopt;
  return static_cast<std::uint64_t>(n);
}

}  // namespace

std::optional<FormatInfo> parse_ytdlp_formats(const nlohmann::json& element) {
  // The id is the one field a format cannot do without; everything after this only fills in what
  // is there.
  auto id = json_text_field(element, "format_id");
  if (!id) return std::nullopt;
  FormatInfo f;
  f.format_id = std::move(*id);
  // Assigned only when present, so that the "mp4" default of FormatInfo survives a missing
  // extension.
  if (auto ext = json_text_field(element, "ext")) f.ext = std::move(*ext);
  f.resolution = json_text_field(element, "resolution");
  f.filesize = count_of(element, "filesize");
  f.vcodec = json_text_field(element, "vcodec");
  f.acodec = json_text_field(element, "acodec");
  return f;
}

VideoInfo video_info_from_json(const nlohmann::json& root) {
  VideoInfo info;
  if (const auto* formats = json_member(root, "formats"); formats && formats->is_array()) {
    // An element without a usable id is skipped and the rest are kept in yt-dlp's order, so the
    // list can be shorter than the one in the document.
    for (const auto& element : *formats) {
      if (auto f = parse_ytdlp_formats(element)) info.formats.push_back(std::move(*f));
    }
  }
  if (auto v = json_text_field(root, "id")) info.id = std::move(*v);
  if (auto v = json_text_field(root, "title")) info.title = std::move(*v);
  // Whole and fractional seconds are both accepted; null or a text leaves the duration at 0.
  if (const auto* d = json_member(root, "duration"); d && d->is_number()) info.duration = d->get<double>();
  info.thumbnail = json_text_field(root, "thumbnail");
  info.channel = json_text_field(root, "channel");
  info.channel_id = json_text_field(root, "channel_id");
  info.upload_date = json_text_field(root, "upload_date");
  info.view_count = count_of(root, "view_count");
  info.description = json_text_field(root, "description");
  return info;
}

// Defaults are written like values that were read: a title of "Unknown" or a duration of 0 does
// not show whether yt-dlp gave it. Only the optional fields tell absence apart, as null.
nlohmann::ordered_json video_info_to_json(const VideoInfo& info) {
  nlohmann::ordered_json formats = nlohmann::ordered_json::array();
  for (const auto& f : info.formats) {
    formats.push_back(nlohmann::ordered_json{{"formatId", f.format_id},
                                             {"ext", f.ext},
                                             {"resolution", json_or_null(f.resolution)},
                                             {"filesize", json_or_null(f.filesize)},
                                             {"vcodec", json_or_null(f.vcodec)},
                                             {"acodec", json_or_null(f.acodec)}});
  }
  return nlohmann::ordered_json{{"id", info.id},
                                {"title", info.title},
                                {"duration", info.duration},
                                {"thumbnail", json_or_null(info.thumbnail)},
                                {"channel", json_or_null(info.channel)},
                                {"channelId", json_or_null(info.channel_id)},
                                {"uploadDate", json_or_null(info.upload_date)},
                                {"viewCount", json_or_null(info.view_count)},
                                {"description", json_or_null(info.description)},
                                {"formats", std::move(formats)}};
}

// Uses the common arguments of the process; the overload below takes them from the caller.
Result<VideoInfo> get_video_info(const std::filesystem::path& ytdlp, std::string_view url, std::stop_token stop) {
  return get_video_info(ytdlp, url, process_ytdlp_common_args(), std::move(stop));
}

Result<VideoInfo> get_video_info(const std::filesystem::path& ytdlp, std::string_view url, YtdlpCommonArgs& common,
                                 std::stop_token stop) {
  log::info(kVideoInfoLog, "📋 === Get Video Info Started ===");
  log::debugf(kVideoInfoLog, "🔗 URL: {}", url);
  log::debug(kVideoInfoLog, "🔍 Validating URL...");
  // Must stay ahead of the launch: a refused address returns here, before any command is built.
  CALYVANE_TRY_VOID(validate_video_url(url));
  log::info(kVideoInfoLog, "✅ URL validation passed");
  log::info(kVideoInfoLog, "🚀 Launching yt-dlp process...");
  log::info(kVideoInfoLog, "⏱️  Timeout: 30 seconds");
  log::infof(kVideoInfoLog, "📂 Binary: {}", ytdlp.string());

  YtdlpCommand command = common.build(ytdlp);
  // The address is added as an argument of its own, after the options. "--no-playlist" asks for
  // the single video when an address names both a video and a playlist.
  command.arg("--dump-json").arg("--no-download").arg("--no-playlist").arg(std::string(url));
  // A failed run returns here with the runner's error, so the lines logged below appear only for a
  // record that was read.
  CALYVANE_TRY(nlohmann::json root, run_ytdlp_json(command, std::chrono::seconds(30), std::move(stop)));

  log::debug(kVideoInfoLog, "📊 Parsing available formats...");
  VideoInfo info = video_info_from_json(root);
  log::infof(kVideoInfoLog, "📊 Found {} available formats", info.formats.size());

  log::info(kVideoInfoLog, "✅ Video info retrieved successfully:");
  log::debugf(kVideoInfoLog, "   📹 Title: {}", info.title);
  log::infof(kVideoInfoLog, "   🆔 ID: {}", info.id);
  log::infof(kVideoInfoLog, "   ⏱️  Duration: {:.1f}s", info.duration);
  if (info.channel) log::infof(kVideoInfoLog, "   📺 Channel: {}", *info.channel);
  if (info.view_count) log::infof(kVideoInfoLog, "   👁️  Views: {}", *info.view_count);
  log::info(kVideoInfoLog, "🎉 === Get Video Info Completed ===");
  return info;
}

}  // namespace calyvane
