#pragma once
// The shared state of the video searches (one per process, made at setup):
// the API key in memory, the yt-dlp the keyless search runs, the result
// cache, and the HTTP clients of the YouTube Data API and of RuTube. One
// read-write lock guards the key and the cache; the API search holds it for
// writing across its requests.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "platform/credential_store.hpp"
#include "services/http/client.hpp"
#include "services/youtube/search_results.hpp"
#include "services/ytdlp/ytdlp_args.hpp"

namespace calyvane {

// Where the searches send their requests; tests point them at a loopback
// server.
struct SearchOrigins {
  std::string youtube_api = "https://www.googleapis.com";
  std::string youtube_thumbnails = "https://i.ytimg.com";
  std::string rutube = "https://rutube.ru";
};

struct YouTubeState {
  static constexpr std::string_view kManagedStateName = "YouTubeState";
  using ClientFactory = std::function<http::HttpResult<http::HttpClient>()>;

  YouTubeState(std::optional<std::filesystem::path> ytdlp, std::optional<http::HttpClient> api,
               SearchOrigins where = {}, ClientFactory rutube_factory = http::build_scraping_client)
      : ytdlp_path(std::move(ytdlp)),
        api_client(std::move(api)),
        origins(std::move(where)),
        rutube_factory_(std::move(rutube_factory)) {}

  // Guards api_key and search_cache.
  mutable std::shared_mutex lock;
  std::optional<std::string> api_key;
  SearchCache search_cache;

  // Fixed from creation on.
  const std::optional<std::filesystem::path> ytdlp_path;
  const std::optional<http::HttpClient> api_client;
  const SearchOrigins origins;
  YtdlpCommonArgs* ytdlp_common = nullptr;  // null: the process's own
  // Where the API key is kept (never the settings file), and the lock that
  // lets one caller at a time move the legacy settings value into it.
  std::shared_ptr<platform::CredentialStore> credentials;
  std::mutex key_migration;

  // The RuTube client: built by the first search that needs it; a failed
  // build is final for the life of the state.
  const std::optional<http::HttpClient>& rutube_client() {
    std::call_once(rutube_once_, [this] {
      if (auto c = rutube_factory_()) rutube_client_ = std::move(*c);
    });
    return rutube_client_;
  }

 private:
  ClientFactory rutube_factory_;
  std::once_flag rutube_once_;
  std::optional<http::HttpClient> rutube_client_;
};

// The client of the API search: 30 s per request, 8 s to connect, idle
// connections dropped after 60 s, redirects under the redirect rule, no
// default headers; the API host itself is fixed, so only redirect targets
// are checked.
http::ClientConfig youtube_api_client_config();

// The state as setup makes it: yt-dlp as located at start, the API client
// (a failed build is logged and leaves it absent).
std::shared_ptr<YouTubeState> build_youtube_state(const std::optional<std::filesystem::path>& ytdlp);

}  // namespace calyvane
