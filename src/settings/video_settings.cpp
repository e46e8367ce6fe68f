#include "settings/video_settings.hpp"

#include <algorithm>
#include <array>

#include "settings/store_helpers.hpp"

namespace calyvane {

namespace {
constexpr std::array<std::string_view, 3> kBackendNames = {"auto", "mpv", "html5"};
constexpr std::array<std::string_view, 3> kCookiesNames = {"off", "browser", "file"};

template <typename T>
nlohmann::json optional_json(const std::optional<T>& v) {
  return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}
}  // namespace

std::string_view video_backend_name(VideoBackend b) { return kBackendNames[static_cast<size_t>(b)]; }
std::string_view cookies_source_name(CookiesSource c) { return kCookiesNames[static_cast<size_t>(c)]; }

void to_json(nlohmann::json& j, const LastVideoInfo& v) {
  j = nlohmann::json{{"id", v.id},
                     {"url", v.url},
                     {"title", optional_json(v.title)},
                     {"thumbnail", optional_json(v.thumbnail)},
                     {"channelTitle", optional_json(v.channelTitle)},
                     {"duration", optional_json(v.duration)}};
}

void to_json(nlohmann::json& j, const VideoSettings& v) {
  j = nlohmann::json{{"youtubeUrl", optional_json(v.youtubeUrl)},
                     {"volume", v.volume},
                     {"loopEnabled", v.loopEnabled},
                     {"autoAdvance", v.autoAdvance},
                     {"autoplayLast", v.autoplayLast},
                     {"lastVideo", optional_json(v.lastVideo)},
                     {"videoBackend", video_backend_name(v.videoBackend)},
                     {"ytdlpCookiesPath", optional_json(v.ytdlpCookiesPath)},
                     {"ytdlpCookiesSource", cookies_source_name(v.ytdlpCookiesSource)},
                     {"ytdlpCookiesBrowser", optional_json(v.ytdlpCookiesBrowser)}};
}

namespace json_read {

ReadResult<VideoBackend> Reader<VideoBackend>::read(const nlohmann::json& v) {
  auto i = read_unit_enum(v, "VideoBackend", kBackendNames);
  if (!i) return std::unexpected(std::move(i).error());
  return static_cast<VideoBackend>(*i);
}

ReadResult<CookiesSource> Reader<CookiesSource>::read(const nlohmann::json& v) {
  auto i = read_unit_enum(v, "CookiesSource", kCookiesNames);
  if (!i) return std::unexpected(std::move(i).error());
  return static_cast<CookiesSource>(*i);
}

ReadResult<LastVideoInfo> Reader<LastVideoInfo>::read(const nlohmann::json& v) {
  LastVideoInfo r;
  const std::array fields = {field("id", r.id, true),
                             field("url", r.url, true),
                             field("title", r.title),
                             field("thumbnail", r.thumbnail),
                             field("channelTitle", r.channelTitle),
                             field("duration", r.duration)};
  if (auto ok = read_record(v, "LastVideoInfo", fields); !ok) return std::unexpected(std::move(ok).error());
  return r;
}

ReadResult<VideoSettings> Reader<VideoSettings>::read(const nlohmann::json& v) {
  VideoSettings r;
  const std::array fields = {field("youtubeUrl", r.youtubeUrl),
                             field("volume", r.volume),
                             field("loopEnabled", r.loopEnabled),
                             field("autoAdvance", r.autoAdvance),
                             field("autoplayLast", r.autoplayLast),
                             field("lastVideo", r.lastVideo),
                             field("videoBackend", r.videoBackend),
                             field("ytdlpCookiesPath", r.ytdlpCookiesPath),
                             field("ytdlpCookiesSource", r.ytdlpCookiesSource),
                             field("ytdlpCookiesBrowser", r.ytdlpCookiesBrowser)};
  if (auto ok = read_record(v, "VideoSettings", fields); !ok) return std::unexpected(std::move(ok).error());
  // A stored volume above 100 would reach every player launch; keep it in range.
  r.volume = std::min(r.volume, kMaxVolume);
  return r;
}

}  // namespace json_read

Result<VideoSettings> read_video_settings(const VideoSettings& fallback) {
  return store_get_or_default<VideoSettings>(kVideoKey, fallback);
}

Result<void> write_video_settings(const VideoSettings& settings) { return store_set_value(kVideoKey, settings); }

}  // namespace calyvane
