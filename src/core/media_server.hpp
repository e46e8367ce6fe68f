#pragma once
// A loopback HTTP server for local media files. The web view's media player
// only plays http(s) and blob addresses, so a video the page shows from the
// user's library is handed to it as
//   http://127.0.0.1:PORT/TOKEN/<percent-encoded absolute path>
// The token is random per run, so another local program or page cannot
// guess an address; the caller's `allows` check decides which files may be
// served (the same check as the asset scheme's, never a looser one).
//
// GET and HEAD only; byte ranges as an HTTP server answers them; each answer
// closes its connection; the file is streamed in chunks, never held whole.
// Refusals: 400 malformed request, 403 wrong token or a file outside the
// scope, 404 missing file, 405 any other method, 503 too many connections.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace calyvane {

struct MediaServerOptions {
  // True when the page may be given this absolute path.
  std::function<bool(const std::filesystem::path&)> allows;
  // The Content-Type of a file.
  std::function<std::string(const std::filesystem::path&)> mime_type;
  std::size_t max_connections = 16;
  // A connection that neither sends nor takes a byte for this long is closed.
  std::chrono::milliseconds idle_timeout{15000};
  std::size_t chunk_size = 64 * 1024;
};

class MediaServer {
 public:
  // Binds 127.0.0.1 on a free port and serves on a thread of its own.
  // Answers null when the socket cannot be opened.
  static std::unique_ptr<MediaServer> start(MediaServerOptions options);
  ~MediaServer();
  MediaServer(const MediaServer&) = delete;
  MediaServer& operator=(const MediaServer&) = delete;

  unsigned short port() const;
  const std::string& token() const;
  // "http://127.0.0.1:PORT/TOKEN/"
  std::string base_url() const;

  struct Impl;

 private:
  explicit MediaServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The address of `file` under `base_url`: every byte outside the unreserved
// set is percent-encoded, "/" included.
std::string media_url(const std::string& base_url, const std::filesystem::path& file);

// 32 hex digits from the operating system's random source.
std::string random_hex_token();

}  // namespace calyvane
