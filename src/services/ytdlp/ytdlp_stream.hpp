#pragma once
// Turning a video page into the stream addresses the player can open: yt-dlp
// reads the video's metadata (nothing is downloaded) and the stream URLs and
// a few descriptive fields are picked out of its JSON.
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"
#include "services/ytdlp/ytdlp_args.hpp"

namespace calyvane {

struct StreamInfo {
  std::string url;                       // the video stream, or the combined one
  std::optional<std::string> audio_url;  // a separate audio stream
  std::string title = "Unknown";
  double duration = 0;                   // seconds
  std::optional<std::string> thumbnail;
  std::string format_id;
  std::string ext = "mp4";
  std::string resolution = "unknown";
};

// The fields of yt-dlp's "--dump-json" document. Failure: E_NO_STREAM_URL.
Result<StreamInfo> stream_info_from_json(const nlohmann::json& root);

// Checks the address, runs yt-dlp with "--dump-json", "--no-download",
// "--no-playlist" and "-f" with the plain selector of `quality` (30 s limit)
// and reads its answer. The caller resolves the yt-dlp path first and checks
// the returned URLs with ensure_public_stream_host before using them. A stop
// request ends yt-dlp at once (see run_ytdlp).
Result<StreamInfo> get_stream_url(const std::filesystem::path& ytdlp, std::string_view video_url,
                                  std::string_view quality, std::stop_token stop = {});
Result<StreamInfo> get_stream_url(const std::filesystem::path& ytdlp, std::string_view video_url,
                                  std::string_view quality, YtdlpCommonArgs& common, std::stop_token stop = {});

// A stream URL may be handed to the player only when it is http(s) and its
// host is public. Callers check `url` and, when present, `audio_url`, and
// hand the player the returned text: the address exactly as it was checked,
// so a player that reads the raw text differently (a backslash, user-info)
// can never reach another host. Failures (plain messages): "Malformed stream
// URL: " and the parser's reason, or "Resolved stream URL host is not public
// (SSRF guard).".
Result<std::string> ensure_public_stream_host(std::string_view url);

}  // namespace calyvane
