#pragma once
// The metadata of one online video as yt-dlp reads it (nothing downloaded):
// identity, title, duration, thumbnail, channel, upload date, views,
// description and the available formats. Missing or mistyped fields are
// never errors: each takes a fixed default, and optional ones are written
// as explicit nulls.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "services/ytdlp/ytdlp_args.hpp"

namespace calyvane {

struct FormatInfo {
  std::string format_id;
  std::string ext = "mp4";
  std::optional<std::string> resolution;
  std::optional<std::uint64_t> filesize;
  std::optional<std::string> vcodec;
  std::optional<std::string> acodec;

  bool operator==(const FormatInfo&) const = default;
};

struct VideoInfo {
  std::string id;
  std::string title = "Unknown";
  double duration = 0;
  std::optional<std::string> thumbnail;
  std::optional<std::string> channel;
  std::optional<std::string> channel_id;
  std::optional<std::string> upload_date;
  std::optional<std::uint64_t> view_count;
  std::optional<std::string> description;
  std::vector<FormatInfo> formats;

  bool operator==(const VideoInfo&) const = default;
};

// One element of yt-dlp's "formats": nothing when it is not an object or its
// "format_id" is not a text.
std::optional<FormatInfo> parse_ytdlp_formats(const nlohmann::json& element);

// The record of a "--dump-json" document (any JSON value; a non-object gives
// every default).
VideoInfo video_info_from_json(const nlohmann::json& root);

// Keys id, title, duration, thumbnail, channel, channelId, uploadDate,
// viewCount, description, formats (formatId, ext, resolution, filesize,
// vcodec, acodec), in that order, every one always present.
nlohmann::ordered_json video_info_to_json(const VideoInfo& info);

// Checks the address (E_URL_INVALID), runs yt-dlp with "--dump-json",
// "--no-download", "--no-playlist" and the url under a 30 s limit, and reads
// the record; the runner's errors pass through unchanged.
Result<VideoInfo> get_video_info(const std::filesystem::path& ytdlp, std::string_view url, YtdlpCommonArgs& common,
                                 std::stop_token stop = {});
Result<VideoInfo> get_video_info(const std::filesystem::path& ytdlp, std::string_view url, std::stop_token stop = {});

}  // namespace calyvane
