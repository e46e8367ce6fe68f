/*
 * Turns the player's settings into JSON and back, and moves them in and out of the settings store.
 * Writing goes through video_record_json, which to_json shares; reading goes through the Reader
 * specialisations, which pass read_record a table of member names tied to the fields of a
 * default-built struct. Both directions must use the same member names and the same enumeration
 * tables, or a stored record no longer reads back as it was written.
 */
#include "settings/video_settings.hpp"

#include <array>

#include "settings/store_helpers.hpp"

namespace calyvane {

namespace {
// A name's position is its enumerator's value: it is the index when writing and is cast back when
// reading. A new or moved enumerator needs its name at the same place here; VideoBackend::Html5 is
// 2 and gives "html5".
constexpr std::array<std::string_view, 3> kBackendNames = {"auto", "mpv", "html5"};
constexpr std::array<std::string_view, 3> kCookiesNames = {"off", "browser", "file"};

template <typename T>
nlohmann::ordered_json optional_json(const std::optional<T>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

// A non-template overload wins over the template above, so lastVideo is built by video_record_json
// and keeps its member order.
nlohmann::ordered_json optional_json(const std::optional<LastVideoInfo>& v) {
  return v ? video_record_json(*v) : nlohmann::ordered_json(nullptr);
}
}  // namespace

// The index is not checked, so the argument must be one of the named enumerators.
std::string_view video_backend_name(VideoBackend b) { return kBackendNames[static_cast<size_t>(b)]; }
std::string_view cookies_source_name(CookiesSource c) { return kCookiesNames[static_cast<size_t>(c)]; }

nlohmann::ordered_json video_record_json(const LastVideoInfo& v) {
  return nlohmann::ordered_json{{"id", v.id},
                     {"url", v.url},
                     {"title", optional_json(v.title)},
                     {"thumbnail", optional_json(v.thumbnail)},
                     {"channelTitle", optional_json(v.channelTitle)},
                     {"duration", optional_json(v.duration)}};
}

nlohmann::ordered_json video_record_json(const VideoSettings& v) {
  return nlohmann::ordered_json{{"youtubeUrl", optional_json(v.youtubeUrl)},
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

// nlohmann::json sorts members by key, so the fixed order exists only in the ordered_json that
// video_record_json returns, not in `j`.
void to_json(nlohmann::json& j, const LastVideoInfo& v) { j = video_record_json(v); }
void to_json(nlohmann::json& j, const VideoSettings& v) { j = video_record_json(v); }

namespace json_read {

ReadResult<VideoBackend> Reader<VideoBackend>::read(const nlohmann::json& v) {
  auto i = read_unit_enum(v, "VideoBackend", kBackendNames);
  if (!i) return std::unexpected(std::move(i).error());
  // The index into kBackendNames is the enumerator's value: "mpv" is found at 1, which is
  // VideoBackend::Mpv.
  return static_cast<VideoBackend>(*i);
}

ReadResult<CookiesSource> Reader<CookiesSource>::read(const nlohmann::json& v) {
  auto i = read_unit_enum(v, "CookiesSource", kCookiesNames);
  if (!i) return std::unexpected(std::move(i).error());
  return static_cast<CookiesSource>(*i);
}

ReadResult<LastVideoInfo> Reader<LastVideoInfo>::read(const nlohmann::json& v) {
  LastVideoInfo r;
  // read_record fills `r` through these entries, so `r` is declared first. Only id and url, the
  // two members that are not optional, are passed true.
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
  // No entry is passed true: a member missing from the record keeps what `r` was built with, such
  // as 50 for volume.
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
  return r;
}

}  // namespace json_read

Result<VideoSettings> read_video_settings(const VideoSettings& fallback) {
  return store_get_or_default<VideoSettings>(kVideoKey, fallback);
}

Result<void> write_video_settings(const VideoSettings& settings) {
  nlohmann::ordered_json record;
  // The record is built before the store is opened, so a throw here becomes a coded error and
  // nothing has been set.
  try {
    record = video_record_json(settings);
  } catch (const std::exception& e) {
    return fail_coded("E_STORE_SERIALIZE", e.what());
  }
  CALYVANE_TRY(auto store, open_settings_store());
  return store->set(kVideoKey, std::move(record));
}

}  // namespace calyvane
