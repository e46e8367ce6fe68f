#pragma once
// Serving the HLS renditions of video_clips.hpp from a ScriptedHttpServer.
#include <map>
#include <string>

#include "support/scripted_http_server.hpp"
#include "support/video_clips.hpp"

namespace calyvane::testing {

// Where a server serves the media files of a rendition: "/hls/",
// "/ranges/" (byte ranges) or "/aes/" (AES-128).
std::string hls_folder(HlsKind kind);

// Serves the media files of a rendition under its folder (with ranges), and
// `playlists` (path -> body) as HLS playlists.
void serve_hls(ScriptedHttpServer& server, const std::map<std::string, std::string>& playlists,
               HlsKind kind = HlsKind::Segments);

// A rendition's playlist with each media entry named by `prefix` + its
// name, and the key (if any) by `key_url`.
std::string variant_with(const std::string& prefix, HlsKind kind = HlsKind::Segments, const std::string& key_url = {});

}  // namespace calyvane::testing
