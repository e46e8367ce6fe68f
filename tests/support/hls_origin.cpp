/*
 * Loads a rendition's media files from disk and hands them out over the scripted server, while
 * variant_with() rewrites the playlist so that its entries can point to those routes.
 */
#include "support/hls_origin.hpp"

#include <filesystem>
#include <memory>
#include <sstream>

#include "support/temp_dir.hpp"

namespace calyvane::testing {

namespace fs = std::filesystem;

std::string hls_folder(HlsKind kind) {
  switch (kind) {
    case HlsKind::ByteRanges: return "/ranges/";
    case HlsKind::Aes128: return "/aes/";
    default: return "/hls/";
  }
}

void serve_hls(ScriptedHttpServer& server, const std::map<std::string, std::string>& playlists, HlsKind kind) {
  for (const auto& entry : fs::directory_iterator(hls_rendition(kind))) {
    if (!entry.is_regular_file() || entry.path().extension() != ".ts") continue;
    // Shared by the handler's copies, so the bytes outlive this loop.
    auto body = std::make_shared<std::string>(read_text(entry.path()));
    server.route(hls_folder(kind) + entry.path().filename().string(),
                 [body](const RecordedRequest& r) { return serve_ranged(r, *body, "video/mp2t"); });
  }
  for (const auto& [path, text] : playlists)
    server.route(path, Script::respond(200, text, {{"Content-Type", "application/vnd.apple.mpegurl"}}));
}

std::string variant_with(const std::string& prefix, HlsKind kind, const std::string& key_url) {
  std::string out;
  std::istringstream lines(read_text(hls_rendition(kind) / "v.m3u8"));
  for (std::string line; std::getline(lines, line);) {
    // 7 is the length of KEY-URI; an empty key_url just removes the placeholder.
    if (const auto key = line.find("KEY-URI"); key != std::string::npos) line.replace(key, 7, key_url);
    // Tags and blank lines get no prefix: with "/hls/", "a.ts" becomes "/hls/a.ts" but an
    // "#EXTINF" line stays as it is.
    out += (line.empty() || line.starts_with("#") ? "" : prefix) + line + "\n";
  }
  return out;
}

}  // namespace calyvane::testing
