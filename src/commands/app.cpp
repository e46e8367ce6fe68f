/*
 * Answers the page commands for the mode, the video record, the theme, the splash and the backend,
 * with a store error handed back to the caller as it came. The mode, theme and backend setters
 * check their text against a fixed list first, so a rejected value never reaches the store. Two
 * replaceable hooks share one mutex: they are copied out under it and called after its release.
 * Reads through load_video_settings also publish the cookie choice, while a plain
 * read_video_settings does not.
 */
#include "commands/app.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <string>

#include "commands/ytdlp_cookies.hpp"
#include "core/text_case.hpp"
#include "logging/log.hpp"
#include "platform/known_folders.hpp"
#include "services/mpv/mpv_state.hpp"
#include "settings/store_helpers.hpp"

namespace calyvane::commands {

namespace {

constexpr std::array<std::string_view, 4> kAppModes = {"space", "video", "local", "gif"};
constexpr std::array<std::string_view, 2> kThemes = {"light", "dark"};
// Must stay a string literal: its data() is handed over as a C string, which needs the terminating
// zero.
constexpr std::string_view kLegacyWallpaperEnv = "CALYVANE_LEGACY_WALLPAPER";

// Guards g_publisher and g_reconcile. It is held only while one is copied or replaced, so a
// running hook may install another without deadlock.
std::mutex g_hooks_mutex;
YtdlpCookiePublisher g_publisher;
HostReconcileHook g_reconcile;

template <typename T>
T copy_hook(const T& hook) {
  // The return value is built before the lock is released, so the copy cannot meet a concurrent
  // replacement.
  std::lock_guard lock(g_hooks_mutex);
  return hook;
}

// Stops and removes the installed player. The launch generation moves on
// too, so a launch still resolving its stream cannot install a player after
// the user chose the space scene.
void stop_mpv_on_space_switch(std::shared_ptr<mpv::MpvState> state) {
  if (state) mpv::stop_and_remove_player(*state);
}

}  // namespace

Result<std::string> read_app_mode() { return store_get_or_default<std::string>(kAppModeKey, "space"); }

void set_ytdlp_cookie_publisher(YtdlpCookiePublisher publisher) {
  std::lock_guard lock(g_hooks_mutex);
  g_publisher = std::move(publisher);
}

void publish_ytdlp_cookies(const VideoSettings& settings) {
  auto publisher = copy_hook(g_publisher);
  if (publisher) {
    publisher(settings);
  } else {
    apply_ytdlp_cookies(settings);
  }
}

Result<VideoSettings> load_video_settings() {
  CALYVANE_TRY(VideoSettings settings, read_video_settings(VideoSettings{}));
  publish_ytdlp_cookies(settings);
  return settings;
}

Result<void> update_video_settings(const std::function<void(VideoSettings&)>& change) {
  CALYVANE_TRY(auto store, open_settings_store());
  return store->update(kVideoKey, [&](std::optional<nlohmann::json> current) -> Result<std::optional<nlohmann::json>> {
    VideoSettings settings;
    if (current) {
      auto read = json_read::read<VideoSettings>(*current);
      if (!read) return fail(SettingsStore::parse_error(kVideoKey, read.error()));
      settings = std::move(*read);
    }
    // Runs inside the store's update, so other writers wait until the change returns; keep it
    // short.
    change(settings);
    // The JSON conversion reports failure by throwing, so the exception is turned into a coded
    // error instead of passing through the store's update.
    try {
      return std::optional<nlohmann::json>(nlohmann::json(settings));
    } catch (const std::exception& e) {
      return fail_coded("E_STORE_SERIALIZE", e.what());
    }
  });
}

void set_host_reconcile_hook(HostReconcileHook hook) {
  std::lock_guard lock(g_hooks_mutex);
  g_reconcile = std::move(hook);
}

Result<nlohmann::json> get_app_mode() {
  CALYVANE_TRY(std::string mode, read_app_mode());
  return mode;
}

Result<nlohmann::json> set_app_mode(shell::Shell& app, std::string_view mode) {
  if (std::find(kAppModes.begin(), kAppModes.end(), mode) == kAppModes.end()) {
    return fail_coded("E_INVALID_MODE", mode);
  }
  // Stored before the player stops and the hosts reconcile, so both act on the new mode. A failed
  // write returns here with neither started.
  CALYVANE_TRY_VOID(store_set_string(kAppModeKey, mode));
  if (mode == "space") {
    auto state = app.state().try_get<mpv::MpvState>();
    // The task holds its own shared pointer, which keeps the player state alive until the pool
    // gets to it.
    if (state) app.pools().spawn([state] { stop_mpv_on_space_switch(state); }, "stop player for space");
  }
  // The mere presence of the variable selects the legacy window.
  if (!platform::process_env(kLegacyWallpaperEnv.data())) {
    if (auto reconcile = copy_hook(g_reconcile)) reconcile(app);
  }
  return nullptr;
}

Result<nlohmann::json> get_video_settings() {
  CALYVANE_TRY(VideoSettings settings, load_video_settings());
  return nlohmann::json(settings);
}

Result<nlohmann::json> get_last_video() {
  // Read without load_video_settings, so asking for the last video does not publish the cookie
  // choice. A record without one answers null, not an error.
  CALYVANE_TRY(VideoSettings settings, read_video_settings(VideoSettings{}));
  if (!settings.lastVideo) return nullptr;
  return nlohmann::json(*settings.lastVideo);
}

Result<nlohmann::json> set_theme(std::string_view theme) {
  if (std::find(kThemes.begin(), kThemes.end(), theme) == kThemes.end()) {
    return fail_coded("E_INVALID_THEME", theme);
  }
  CALYVANE_TRY_VOID(store_set_string(kThemeKey, theme));
  return nullptr;
}

Result<nlohmann::json> is_splash_enabled() {
  CALYVANE_TRY(auto store, open_settings_store());
  auto splash = store->get(kSplashKey);
  // A missing, failed or oddly shaped value counts as enabled: {"enabled": "no"} holds a string
  // and gives true. Only a store that cannot be opened is an error.
  if (splash && splash->is_object()) {
    auto enabled = splash->find("enabled");
    if (enabled != splash->end() && enabled->is_boolean()) return enabled->get<bool>();
  }
  return true;
}

Result<nlohmann::json> set_splash_enabled(bool enabled) {
  // Writes a fresh object holding just this field.
  CALYVANE_TRY_VOID(store_set_value(kSplashKey, nlohmann::json{{"enabled", enabled}}));
  return nullptr;
}

Result<nlohmann::json> set_video_backend(std::string_view backend) {
  const std::string lower = lowercase_unicode(backend);
  std::optional<VideoBackend> chosen;
  for (auto b : {VideoBackend::Auto, VideoBackend::Mpv, VideoBackend::Html5}) {
    // Compared in lower case, so "MPV" selects Mpv.
    if (lower == video_backend_name(b)) chosen = b;
  }
  if (!chosen) return fail_coded("E_INVALID_BACKEND", backend);
  // An unreadable record fails here, before the write, and a readable one has its cookie choice
  // published. The loaded copy is dropped because the update reads the record again under the
  // lock.
  CALYVANE_TRY_VOID(load_video_settings());
  CALYVANE_TRY_VOID(update_video_settings([&](VideoSettings& s) { s.videoBackend = *chosen; }));
  log::infof("SETTINGS", "Video backend changed to: {}", backend);
  return nullptr;
}

}  // namespace calyvane::commands
