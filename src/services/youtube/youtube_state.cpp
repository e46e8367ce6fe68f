/*
 * Sets the limits of the YouTube API client and assembles the shared search state, with the
 * credential store attached after construction.
 */
#include "services/youtube/youtube_state.hpp"

#include "logging/log.hpp"

namespace calyvane {

http::ClientConfig youtube_api_client_config() {
  http::ClientConfig c;
  c.overall_timeout = std::chrono::seconds(30);
  c.connect_timeout = std::chrono::seconds(8);
  c.keep_idle_connections = true;
  c.idle_connection_max_age = std::chrono::seconds(60);
  c.cookies = false;
  c.guard_connections = false;
  return c;
}

std::shared_ptr<YouTubeState> build_youtube_state(const std::optional<std::filesystem::path>& ytdlp) {
  std::optional<http::HttpClient> api;
  if (auto client = http::HttpClient::build(youtube_api_client_config())) {
    api = std::move(*client);
  } else {
    log::errorf("YOUTUBE", "❌ Failed to build HTTP client (AV/proxy/TLS?): {}", client.error().text);
  }
  // The state is made even when the client could not be built; api_client is const, so it then
  // stays empty for the state's whole life.
  auto state = std::make_shared<YouTubeState>(ytdlp, std::move(api));
  state->credentials = platform::secret_service_credential_store("Calyvane YouTube API key");
  return state;
}

}  // namespace calyvane
