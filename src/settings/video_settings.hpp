#pragma once
// The player's settings, stored under the key `video`, and the last online
// video played. Read tolerantly (any member order, unknown members ignored,
// missing members at their defaults), written whole.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "core/json_read.hpp"

namespace calyvane {

inline constexpr std::string_view kVideoKey = "video";

enum class VideoBackend { Auto, Mpv, Html5 };
enum class CookiesSource { Off, Browser, File };

std::string_view video_backend_name(VideoBackend b);    // "auto", "mpv", "html5"
std::string_view cookies_source_name(CookiesSource c);  // "off", "browser", "file"

struct LastVideoInfo {
  std::string id;
  std::string url;
  std::optional<std::string> title;
  std::optional<std::string> thumbnail;
  std::optional<std::string> channelTitle;
  std::optional<std::string> duration;

  bool operator==(const LastVideoInfo&) const = default;
};

struct VideoSettings {
  std::optional<std::string> youtubeUrl;
  // Percent, 0 to 100 in practice. Stored and read as it is: it only fills
  // the video panel's slider, and the player's volume command caps what it
  // sends at 100.
  std::uint32_t volume = 50;
  bool loopEnabled = true;
  bool autoAdvance = false;
  bool autoplayLast = true;
  std::optional<LastVideoInfo> lastVideo;
  VideoBackend videoBackend = VideoBackend::Auto;
  std::optional<std::string> ytdlpCookiesPath;
  CookiesSource ytdlpCookiesSource = CookiesSource::Off;
  std::optional<std::string> ytdlpCookiesBrowser;

  bool operator==(const VideoSettings&) const = default;
};

// All members, absent ones as null, enumerations by name, in the order the
// stored record is written.
nlohmann::ordered_json video_record_json(const LastVideoInfo& v);
nlohmann::ordered_json video_record_json(const VideoSettings& v);
void to_json(nlohmann::json& j, const LastVideoInfo& v);
void to_json(nlohmann::json& j, const VideoSettings& v);

// The stored `video` record, `fallback` when absent;
// "[E_STORE_PARSE] video: <message>" for a malformed value (no member falls
// back to its default on error).
Result<VideoSettings> read_video_settings(const VideoSettings& fallback);

// Stores the record whole under `video`, its members in their fixed order,
// and saves.
Result<void> write_video_settings(const VideoSettings& settings);

namespace json_read {
template <>
struct Reader<VideoBackend> {
  static ReadResult<VideoBackend> read(const nlohmann::json& v);
};
template <>
struct Reader<CookiesSource> {
  static ReadResult<CookiesSource> read(const nlohmann::json& v);
};
template <>
struct Reader<LastVideoInfo> {
  static ReadResult<LastVideoInfo> read(const nlohmann::json& v);
};
template <>
struct Reader<VideoSettings> {
  static ReadResult<VideoSettings> read(const nlohmann::json& v);
};
}  // namespace json_read

}  // namespace calyvane
