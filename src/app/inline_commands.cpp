#include "app/inline_commands.hpp"

#include <mutex>
#include <string>

#include "settings/store_helpers.hpp"

namespace calyvane::app {

namespace {

std::mutex g_publisher_mutex;
YtdlpCookiePublisher g_publisher;

void apply_ytdlp_cookies(const VideoSettings& settings) {
  YtdlpCookiePublisher publisher;
  {
    std::lock_guard lock(g_publisher_mutex);
    publisher = g_publisher;
  }
  if (publisher) publisher(settings);
}

// The stored record (defaults when absent), with its cookie choice
// published again after a successful read.
Result<VideoSettings> load_video_settings() {
  CALYVANE_TRY(VideoSettings settings, read_video_settings(VideoSettings{}));
  apply_ytdlp_cookies(settings);
  return settings;
}

}  // namespace

void set_ytdlp_cookie_publisher(YtdlpCookiePublisher publisher) {
  std::lock_guard lock(g_publisher_mutex);
  g_publisher = std::move(publisher);
}

Result<nlohmann::json> get_theme(shell::Shell&) {
  // The stored text is answered as it is, whether or not set_theme would
  // accept it.
  CALYVANE_TRY(std::string theme, store_get_or_default<std::string>("theme", "dark"));
  return theme;
}

Result<nlohmann::json> get_video_backend(shell::Shell&) {
  CALYVANE_TRY(VideoSettings settings, load_video_settings());
  return std::string(video_backend_name(settings.videoBackend));
}

Result<nlohmann::json> save_video_settings(shell::Shell&, const VideoSettings& settings) {
  // The whole stored record is replaced: members the page left out are back
  // at their defaults.
  CALYVANE_TRY_VOID(write_video_settings(settings));
  apply_ytdlp_cookies(settings);
  return nullptr;
}

Result<nlohmann::json> set_last_video(shell::Shell&, const LastVideoInfo& video_info) {
  // A damaged stored record is reported, never overwritten from here.
  CALYVANE_TRY(VideoSettings settings, read_video_settings(VideoSettings{}));
  settings.lastVideo = video_info;
  CALYVANE_TRY_VOID(write_video_settings(settings));
  return nullptr;
}

}  // namespace calyvane::app
