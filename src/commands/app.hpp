#pragma once
// The small application settings around the wallpaper content: the
// application mode (space scene or a video in the player), the player's
// settings record with the last online video, the theme, the splash switch
// and the preferred video backend.
#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "platform/shell/shell.hpp"
#include "settings/video_settings.hpp"

namespace calyvane::commands {

inline constexpr std::string_view kAppModeKey = "appMode";
inline constexpr std::string_view kThemeKey = "theme";
inline constexpr std::string_view kSplashKey = "splash";

// The stored mode: "space" when absent. The generic settings commands may
// store any text, so a reader treats anything but exactly "space" as a video
// mode; a value that is not a string is E_STORE_PARSE.
Result<std::string> read_app_mode();

// --- the yt-dlp cookie choice of a record
// Every read of the whole record for the pages publishes its cookie choice
// again. The publisher is the cookie staging by default; tests may put a
// recorder in its place (null puts the default back). Safe from any thread.
using YtdlpCookiePublisher = std::function<void(const VideoSettings&)>;
void set_ytdlp_cookie_publisher(YtdlpCookiePublisher publisher);
void publish_ytdlp_cookies(const VideoSettings& settings);

// The stored record (defaults when absent), its cookie choice published.
// A read error is returned and nothing is published.
Result<VideoSettings> load_video_settings();

// One read-modify-write of the stored record under the store's lock, so a
// change made by another writer in between is never lost: `change` gets the
// stored record (defaults when absent). A stored record that cannot be read
// is E_STORE_PARSE and stays as it is.
Result<void> update_video_settings(const std::function<void(VideoSettings&)>& change);

// --- the hosts follow the mode
// What a valid mode switch runs after storing the mode, unless the legacy
// wallpaper window is in use: one supervision pass that starts or stops the
// wallpaper hosts for the new mode (and reports a give-up). Empty until the
// host supervisor installs it.
using HostReconcileHook = std::function<void(shell::Shell&)>;
void set_host_reconcile_hook(HostReconcileHook hook);

// --- commands
Result<nlohmann::json> get_app_mode();
// Only "space", "video", "local" and "gif" (exactly); E_INVALID_MODE with
// the text as received otherwise. A switch to "space" stops the player in
// the background; every valid switch reconciles the hosts before answering.
Result<nlohmann::json> set_app_mode(shell::Shell& app, std::string_view mode);

Result<nlohmann::json> get_video_settings();
Result<nlohmann::json> get_last_video();

// "light" or "dark" exactly; E_INVALID_THEME otherwise.
Result<nlohmann::json> set_theme(std::string_view theme);
// True unless `splash` holds an object whose `enabled` is false.
Result<nlohmann::json> is_splash_enabled();
Result<nlohmann::json> set_splash_enabled(bool enabled);
// "auto", "mpv" or "html5" after lower-casing; E_INVALID_BACKEND otherwise.
Result<nlohmann::json> set_video_backend(std::string_view backend);

}  // namespace calyvane::commands
