#pragma once
// What the setup sequence asks of the subsystems that own the work of each
// step (the popup, the wallpaper, playback, the library, YouTube, the
// catalogs, the tray and the system services). Each member is a small named
// function; until its subsystem exists it logs that it was called and does
// nothing. A subsystem fills its own members as it lands; tests put
// recording fakes in their place.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "platform/player_windows.hpp"
#include "platform/shell/shell.hpp"
#include "platform/desktop_wallpaper.hpp"
#include "platform/foreground_events.hpp"
#include "desktop/fullscreen_detect.hpp"
#include "wallpaper/freeze_frame.hpp"
#include "wallpaper/host_supervisor.hpp"
#include "wallpaper/monitor_wallpapers.hpp"

namespace calyvane {

namespace tray {
class TrayClicks;
}

struct EmbeddedBinaries;
struct SettingsWindowUiState;
struct VideoSettings;

class SetupServices {
 public:
  virtual ~SetupServices() = default;

  // How the player's video reaches the desktop; the application sets the
  // desktop adapter's. Unset: the player keeps a window of its own.
  std::function<std::shared_ptr<platform::PlayerWindows>(shell::Shell&)> player_windows;
  // The host supervisor of this desktop; the application sets it. Unset: no
  // host is ever started (tests, the command line).
  std::function<std::shared_ptr<wallpaper::WallpaperHost>(shell::Shell&)> wallpaper_host;

  // Each monitor's own desktop wallpaper; the application sets the
  // desktop's. Unset: nothing is saved, restored or frozen.
  std::function<std::shared_ptr<win::DesktopWallpaper>()> desktop_wallpaper;

  // What covers the desktop, and the foreground-change source of this
  // desktop; the application sets them where it has them. Without a
  // detection no fullscreen monitor runs; without a source it polls.
  std::function<wallpaper::FullscreenAnswer()> fullscreen_detect;
  std::function<std::shared_ptr<platform::ForegroundEvents>()> foreground_events;

  // Whether step 7 starts the display monitor (the application turns it on;
  // it fills a process-wide slot, so tests leave it off).
  bool display_monitor = false;

  // --- Before step 1: the host supervisor's state, registered right after
  // logging starts (nothing when `wallpaper_host` is unset).
  virtual void init_wallpaper_host(shell::Shell& shell);

  // --- Step 1: the settings popup
  virtual std::optional<shell::LogicalSize> load_popup_bounds();
  virtual Result<std::shared_ptr<shell::ShellWindow>> create_settings_window(shell::Shell& shell,
                                                                              shell::LogicalSize size);
  virtual void log_window_dpi(std::string_view label, shell::ShellWindow* window);

  // --- Step 2: recovery
  virtual bool restore_wallpapers_from_settings();
  virtual bool partial_restore_pending();

  // --- Step 3: shared state
  virtual void apply_ytdlp_cookies(const VideoSettings& settings);
  virtual void init_video_state(shell::Shell& shell, const std::filesystem::path& cache_dir,
                                const EmbeddedBinaries* binaries);
  virtual void init_local_videos_state(shell::Shell& shell, const std::filesystem::path& local_root,
                                       const EmbeddedBinaries* binaries);
  virtual void start_folder_watcher(shell::Shell& shell);
  virtual void init_mpv_state(shell::Shell& shell);
  virtual void init_youtube_state(shell::Shell& shell, const std::optional<std::filesystem::path>& ytdlp);
  virtual void init_system_state(shell::Shell& shell);
  virtual void init_cleanup_coordinator(shell::Shell& shell);
  virtual void init_catalog_state(shell::Shell& shell);
  virtual void set_user_pause();

  // --- Step 4: tray
  virtual bool host_mode_active();
  virtual Result<shell::Menu> build_tray_menu(shell::Shell& shell, bool host_mode, bool user_paused);
  virtual std::string tray_tooltip_text(bool paused);
  virtual void on_tray_icon_event(shell::Shell& shell, const shell::TrayIconEvent& event);
  virtual void on_tray_menu_event(shell::Shell& shell, const std::string& item_id);
  virtual bool read_cover_pauses();
  virtual void update_tray_tooltip(shell::Shell& shell, bool paused);
  virtual void rebuild_tray_menu(shell::Shell& shell);
  // What the tray's items and the exit do to the wallpaper and the player.
  virtual Result<void> stop_hosts(shell::Shell& shell);
  virtual Result<void> attach_legacy_wallpaper(shell::Shell& shell);
  virtual Result<void> detach_legacy_wallpaper(shell::Shell& shell);
  virtual Result<void> roll_new_universe(shell::Shell& shell);
  virtual void apply_video_pause(shell::Shell& shell, bool paused);
  // At exit: the main window off the desktop, every monitor's own wallpaper back.
  virtual Result<void> detach_wallpaper(shell::Shell& shell);
  virtual Result<void> restore_all_monitor_wallpapers();
  virtual void stop_fullscreen_monitor(shell::Shell& shell);

  // --- Step 6: wallpapers
  virtual void lift_freeze_frame();
  virtual Result<void> save_monitor_wallpapers();
  virtual void restore_startup_video(shell::Shell& shell);
  virtual void start_fullscreen_monitor(shell::Shell& shell);
  // Deferred start and watchdog (host mode).
  virtual bool find_progman_workerw();
  virtual Result<void> start_hosts(shell::Shell& shell);
  // One supervision pass.
  virtual wallpaper::HostPassResult reconcile_hosts(shell::Shell& shell);
  virtual void emit_host_failed(shell::Shell& shell, const wallpaper::HostPassResult& result);

  // --- Step 7: background services
  virtual void start_display_monitor(shell::Shell& shell);
  virtual void start_space_rotation(shell::Shell& shell);
  virtual void start_ytdlp_update_loop(shell::Shell& shell);
  virtual void start_update_check_loop(shell::Shell& shell);
  virtual void open_compact(shell::Shell& shell);

  // --- Second launch (not a setup step; the single-instance callback)
  virtual void on_second_instance(shell::Shell& shell);

 protected:
  // Every default above reports itself here first.
  virtual void called(std::string_view name);

  // The registered supervisor, once init_wallpaper_host made one.
  std::shared_ptr<wallpaper::WallpaperHost> supervisor_;

 private:
  std::mutex clicks_mu_;
  std::shared_ptr<tray::TrayClicks> clicks_;
  // The monitors' own wallpapers (made on first use, registered with the
  // shell by init_wallpaper_host for the exit's restore); null without
  // `desktop_wallpaper`.
  std::shared_ptr<wallpaper::MonitorWallpapers> monitor_wallpapers();
  wallpaper::FreezeFrames freeze_frames();

 private:
  std::once_flag wallpapers_once_;
  std::shared_ptr<wallpaper::MonitorWallpapers> wallpapers_;
};

}  // namespace calyvane
