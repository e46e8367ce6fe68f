/*
 * Asks yt-dlp for a video's metadata and picks out the addresses and details a player needs. The
 * page address is validated before a process is started, then the command is built, run and
 * parsed, and the JSON is reduced to a StreamInfo. Picking out the fields is separate from running
 * yt-dlp, so it works on any parsed document. The check for a public host is a separate step:
 * get_stream_url does not call it, so its callers must.
 */
#include "services/ytdlp/ytdlp_stream.hpp"

#include <chrono>

#include <nlohmann/json.hpp>

#include "core/json_member.hpp"
#include "logging/log.hpp"
#include "services/http/public_url.hpp"
#include "services/http/url.hpp"
#include "services/ytdlp/video_url.hpp"
#include "services/ytdlp/ytdlp_runner.hpp"

namespace calyvane {

namespace {

constexpr std::string_view kYtdlpStreamLog = "YTDLP";

// The returned pointer refers into root and is valid only while root lives unchanged. Null covers
// a missing list, a value that is no array and an index past its end.
const nlohmann::json* requested_format(const nlohmann::json& root, std::size_t index) {
  if (!root.is_object()) return nullptr;
  auto it = root.find("requested_formats");
  // The size test is needed because indexing a const JSON array out of range is undefined.
  if (it == root.end() || !it->is_array() || it->size() <= index) return nullptr;
  return &(*it)[index];
}

}  // namespace

Result<StreamInfo> stream_info_from_json(const nlohmann::json& root) {
  StreamInfo info;
  const nlohmann::json* first = requested_format(root, 0);
  const nlohmann::json* second = requested_format(root, 1);

  auto url = json_text_field(root, "url");
  // An address at the top level is preferred. Without one, the first requested format supplies it:
  // for formats with addresses A and B, url becomes A and audio_url becomes B. With a single
  // format audio_url stays empty.
  if (!url && first) url = json_text_field(*first, "url");
  if (!url) {
    log::error(kYtdlpStreamLog, "❌ Failed to extract video URL from response");
    return fail_coded("E_NO_STREAM_URL", "");
  }
  info.url = std::move(*url);
  if (second) info.audio_url = json_text_field(*second, "url");

  auto resolution = json_text_field(root, "resolution");
  if (!resolution && first) resolution = json_text_field(*first, "resolution");
  if (resolution) info.resolution = std::move(*resolution);

  // From here on nothing is required: a detail that yields no value leaves the default set in
  // StreamInfo, such as "Unknown" or "mp4".
  if (auto v = json_text_field(root, "title")) info.title = std::move(*v);
  if (root.is_object()) {
    auto d = root.find("duration");
    // The type is checked first because get<double> throws on a value such as null or text; the
    // duration then stays 0.
    if (d != root.end() && d->is_number()) info.duration = d->get<double>();
  }
  info.thumbnail = json_text_field(root, "thumbnail");
  if (auto v = json_text_field(root, "format_id")) info.format_id = std::move(*v);
  if (auto v = json_text_field(root, "ext")) info.ext = std::move(*v);
  return info;
}

Result<StreamInfo> get_stream_url(const std::filesystem::path& ytdlp, std::string_view video_url,
                                  std::string_view quality, std::stop_token stop) {
  // Uses the process-wide common arguments; the other overload lets the caller supply its own.
  return get_stream_url(ytdlp, video_url, quality, process_ytdlp_common_args(), std::move(stop));
}

Result<StreamInfo> get_stream_url(const std::filesystem::path& ytdlp, std::string_view video_url,
                                  std::string_view quality, YtdlpCommonArgs& common, std::stop_token stop) {
  log::info(kYtdlpStreamLog, "🎬 === Get Stream URL Started ===");
  log::debugf(kYtdlpStreamLog, "🔗 URL: {}", video_url);
  log::infof(kYtdlpStreamLog, "🎞️  Requested format: {}", quality);

  log::debug(kYtdlpStreamLog, "🔍 Validating URL...");
  // Comes before the command is built, so an address that is refused never becomes a program
  // argument.
  CALYVANE_TRY_VOID(validate_video_url(video_url));
  log::info(kYtdlpStreamLog, "✅ URL validation passed");

  const std::string selector = ytdlp_format_selector(quality, false);
  log::infof(kYtdlpStreamLog, "📐 Format spec: {}", selector);

  log::info(kYtdlpStreamLog, "🚀 Launching yt-dlp process...");
  log::info(kYtdlpStreamLog, "⏱️  Timeout: 30 seconds");
  log::infof(kYtdlpStreamLog, "📂 Binary: {}", ytdlp.string());

  YtdlpCommand command = common.build(ytdlp);
  // "--dump-json" prints one document per video and the parser accepts just one, so
  // "--no-playlist" keeps a link naming both a video and a playlist to the video.
  command.arg("--dump-json").arg("--no-download").arg("--no-playlist").arg("-f").arg(selector).arg(std::string(video_url));
  CALYVANE_TRY(nlohmann::json root, run_ytdlp_json(command, std::chrono::seconds(30), std::move(stop)));

  log::debug(kYtdlpStreamLog, "🔍 Extracting stream URLs...");
  CALYVANE_TRY(StreamInfo info, stream_info_from_json(root));

  log::info(kYtdlpStreamLog, "✅ Stream URLs extracted successfully:");
  log::debugf(kYtdlpStreamLog, "   📹 Title: {}", info.title);
  log::infof(kYtdlpStreamLog, "   📐 Resolution: {}", info.resolution);
  log::infof(kYtdlpStreamLog, "   ⏱️  Duration: {:.1f}s", info.duration);
  // Only the length of the stream address is logged here, not the address itself.
  log::infof(kYtdlpStreamLog, "   🎬 Video URL length: {} chars", info.url.size());
  log::info(kYtdlpStreamLog, info.audio_url ? "   🔊 Separate audio stream: yes" : "   🔊 Separate audio stream: no (muxed)");
  log::info(kYtdlpStreamLog, "🎉 === Get Stream URL Completed ===");
  return info;
}

Result<std::string> ensure_public_stream_host(std::string_view url) {
  auto parsed = http::parse_url(url);
  if (!parsed) return fail_message("Malformed stream URL: " + parsed.error());
  if (!http::is_public_http_url(*parsed)) return fail_message("Resolved stream URL host is not public (SSRF guard).");
  // The text comes from the same parsed object that passed the host check, not from the argument.
  return parsed->text();
}

}  // namespace calyvane
