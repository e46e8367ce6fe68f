#include "services/ytdlp/video_info.hpp"

#include <chrono>

#include "logging/log.hpp"
#include "services/ytdlp/video_url.hpp"
#include "services/ytdlp/ytdlp_runner.hpp"

namespace calyvane {

namespace {

constexpr std::string_view kTarget = "YTDLP";

const nlohmann::json* member(const nlohmann::json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

std::optional<std::string> text_of(const nlohmann::json& obj, const char* key) {
  const auto* v = member(obj, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// A non-negative integer; a negative or fractional number is no count.
std::optional<std::uint64_t> count_of(const nlohmann::json& obj, const char* key) {
  const auto* v = member(obj, key);
  if (!v || !v->is_number_integer()) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  const auto n = v->get<std::int64_t>();
  if (n < 0) return std::nullopt;
  return static_cast<std::uint64_t>(n);
}

template <typename T>
nlohmann::ordered_json or_null(const std::optional<T>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

}  // namespace

std::optional<FormatInfo> parse_ytdlp_formats(const nlohmann::json& element) {
  auto id = text_of(element, "format_id");
  if (!id) return std::nullopt;
  FormatInfo f;
  f.format_id = std::move(*id);
  if (auto ext = text_of(element, "ext")) f.ext = std::move(*ext);
  f.resolution = text_of(element, "resolution");
  f.filesize = count_of(element, "filesize");
  f.vcodec = text_of(element, "vcodec");
  f.acodec = text_of(element, "acodec");
  return f;
}

VideoInfo video_info_from_json(const nlohmann::json& root) {
  VideoInfo info;
  if (const auto* formats = member(root, "formats"); formats && formats->is_array()) {
    for (const auto& element : *formats) {
      if (auto f = parse_ytdlp_formats(element)) info.formats.push_back(std::move(*f));
    }
  }
  if (auto v = text_of(root, "id")) info.id = std::move(*v);
  if (auto v = text_of(root, "title")) info.title = std::move(*v);
  if (const auto* d = member(root, "duration"); d && d->is_number()) info.duration = d->get<double>();
  info.thumbnail = text_of(root, "thumbnail");
  info.channel = text_of(root, "channel");
  info.channel_id = text_of(root, "channel_id");
  info.upload_date = text_of(root, "upload_date");
  info.view_count = count_of(root, "view_count");
  info.description = text_of(root, "description");
  return info;
}

nlohmann::ordered_json video_info_to_json(const VideoInfo& info) {
  nlohmann::ordered_json formats = nlohmann::ordered_json::array();
  for (const auto& f : info.formats) {
    formats.push_back(nlohmann::ordered_json{{"formatId", f.format_id},
                                             {"ext", f.ext},
                                             {"resolution", or_null(f.resolution)},
                                             {"filesize", or_null(f.filesize)},
                                             {"vcodec", or_null(f.vcodec)},
                                             {"acodec", or_null(f.acodec)}});
  }
  return nlohmann::ordered_json{{"id", info.id},
                                {"title", info.title},
                                {"duration", info.duration},
                                {"thumbnail", or_null(info.thumbnail)},
                                {"channel", or_null(info.channel)},
                                {"channelId", or_null(info.channel_id)},
                                {"uploadDate", or_null(info.upload_date)},
                                {"viewCount", or_null(info.view_count)},
                                {"description", or_null(info.description)},
                                {"formats", std::move(formats)}};
}

Result<VideoInfo> get_video_info(const std::filesystem::path& ytdlp, std::string_view url, std::stop_token stop) {
  return get_video_info(ytdlp, url, process_ytdlp_common_args(), std::move(stop));
}

Result<VideoInfo> get_video_info(const std::filesystem::path& ytdlp, std::string_view url, YtdlpCommonArgs& common,
                                 std::stop_token stop) {
  log::info(kTarget, "📋 === Get Video Info Started ===");
  log::debugf(kTarget, "🔗 URL: {}", url);
  log::debug(kTarget, "🔍 Validating URL...");
  CALYVANE_TRY_VOID(validate_video_url(url));
  log::info(kTarget, "✅ URL validation passed");
  log::info(kTarget, "🚀 Launching yt-dlp process...");
  log::info(kTarget, "⏱️  Timeout: 30 seconds");
  log::infof(kTarget, "📂 Binary: {}", ytdlp.string());

  YtdlpCommand command = common.build(ytdlp);
  command.arg("--dump-json").arg("--no-download").arg("--no-playlist").arg(std::string(url));
  CALYVANE_TRY(nlohmann::json root, run_ytdlp_json(command, std::chrono::seconds(30), std::move(stop)));

  log::debug(kTarget, "📊 Parsing available formats...");
  VideoInfo info = video_info_from_json(root);
  log::infof(kTarget, "📊 Found {} available formats", info.formats.size());

  log::info(kTarget, "✅ Video info retrieved successfully:");
  log::debugf(kTarget, "   📹 Title: {}", info.title);
  log::infof(kTarget, "   🆔 ID: {}", info.id);
  log::infof(kTarget, "   ⏱️  Duration: {:.1f}s", info.duration);
  if (info.channel) log::infof(kTarget, "   📺 Channel: {}", *info.channel);
  if (info.view_count) log::infof(kTarget, "   👁️  Views: {}", *info.view_count);
  log::info(kTarget, "🎉 === Get Video Info Completed ===");
  return info;
}

}  // namespace calyvane
