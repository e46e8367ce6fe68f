#include "app/inline_commands.hpp"

#include <string>

#include "commands/app.hpp"
#include "settings/store_helpers.hpp"

namespace calyvane::app {

using commands::load_video_settings;
using commands::publish_ytdlp_cookies;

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
  publish_ytdlp_cookies(settings);
  return nullptr;
}

Result<nlohmann::json> set_last_video(shell::Shell&, const LastVideoInfo& video_info) {
  // A damaged stored record is reported, never overwritten from here; a
  // save of the whole record that arrives meanwhile is not undone.
  CALYVANE_TRY_VOID(commands::update_video_settings([&](VideoSettings& s) { s.lastVideo = video_info; }));
  return nullptr;
}

}  // namespace calyvane::app
