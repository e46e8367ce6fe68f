/*
 * Finds a media type by comparing the end of a path with a fixed table, ignoring the case of ASCII
 * letters.
 */
#include "core/mime_type.hpp"

#include <array>

namespace calyvane {

// The result refers to string literals, so it stays valid after `path` is gone. Only the very end
// counts: "a.js?v=1" is unknown.
std::string_view mime_type_for(std::string_view path) {
  struct Entry {
    std::string_view ext;
    std::string_view type;
  };
  // The count must equal the number of entries. A spare one would have an empty extension, which
  // matches the end of any path, and would return an empty type instead of the fallback.
  // Extensions are written in lower case with their dot; the dot keeps ".js" from matching
  // "a.mjs", so the order is free.
  static constexpr std::array<Entry, 23> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".md", "text/markdown; charset=utf-8"},
      {".txt", "text/plain; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".wasm", "application/wasm"},
      // The local files the asset scheme serves: a video element checks
      // the type before it plays.
      {".gif", "image/gif"},
      {".mp4", "video/mp4"},
      {".m4v", "video/mp4"},
      {".webm", "video/webm"},
      {".mkv", "video/x-matroska"},
      {".mov", "video/quicktime"},
      {".avi", "video/x-msvideo"},
  }};
  // A user's files may carry their extension in capitals ("CLIP.MP4").
  const auto ends_with = [path](std::string_view ext) {
    if (path.size() < ext.size()) return false;
    const auto tail = path.substr(path.size() - ext.size());
    for (std::size_t i = 0; i < ext.size(); ++i) {
      const char c = tail[i];
      if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != ext[i]) return false;
    }
    return true;
  };
  for (const auto& e : kTypes) {
    if (ends_with(e.ext)) return e.type;
  }
  return "application/octet-stream";
}

}  // namespace calyvane
