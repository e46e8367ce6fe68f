#include "startup/setup_services.hpp"

#include "commands/app_update.hpp"
#include "commands/local_videos/library_state.hpp"
#include "commands/local_videos/path_checks.hpp"
#include "logging/log.hpp"
#include "platform/data_dirs.hpp"
#include "platform/display_info.hpp"
#include "settings/store_helpers.hpp"
#include "platform/shell/shell.hpp"
#include "services/binaries/embedded_binaries.hpp"
#include "services/file_watcher.hpp"
#include "services/mpv/mpv_state.hpp"
#include "services/display_monitor.hpp"
#include "services/fullscreen_monitor.hpp"
#include "wallpaper/freeze_unload.hpp"
#include "services/pause_reasons.hpp"
#include "wallpaper/attach.hpp"
#include "services/sources/catalog_state.hpp"
#include "services/video_state.hpp"
#include "services/youtube/youtube_state.hpp"
#include "services/ytdlp/ytdlp_update.hpp"

namespace calyvane {

namespace {
constexpr std::string_view kTarget = "SETUP";
constexpr std::string_view kSettingsLabel = "settings";
}  // namespace

void SetupServices::called(std::string_view name) {
  log::debugf(kTarget, "{}: not built yet, nothing done", name);
}

std::shared_ptr<wallpaper::MonitorWallpapers> SetupServices::monitor_wallpapers() {
  std::call_once(wallpapers_once_, [this] {
    if (!desktop_wallpaper) return;
    auto desktop = desktop_wallpaper();
    if (!desktop) return;
    wallpapers_ = std::make_shared<wallpaper::MonitorWallpapers>(std::move(desktop), nullptr,
                                                                 [] { return open_settings_store(); });
  });
  return wallpapers_;
}

wallpaper::FreezeFrames SetupServices::freeze_frames() {
  return {monitor_wallpapers().get(), [] { return open_settings_store(); }, local_data_dir() / "freeze"};
}

void SetupServices::init_wallpaper_host(shell::Shell& shell) {
  if (auto wallpapers = monitor_wallpapers()) shell.state().manage(wallpapers);
  if (!wallpaper_host) return;
  supervisor_ = wallpaper_host(shell);
  if (supervisor_) shell.state().manage(supervisor_);
}

std::optional<shell::LogicalSize> SetupServices::load_popup_bounds() {
  called("load_popup_bounds");
  return std::nullopt;
}

Result<std::shared_ptr<shell::ShellWindow>> SetupServices::create_settings_window(shell::Shell& shell,
                                                                                   shell::LogicalSize size) {
  called("create_settings_window");
  shell::WindowOptions spec;
  spec.label = std::string(kSettingsLabel);
  spec.page = "/settings2.html";
  spec.title = "Calyvane";
  spec.size = size;
  spec.visible = false;
  spec.skip_taskbar = true;
  return shell.create_window(spec);
}

void SetupServices::log_window_dpi(std::string_view, shell::ShellWindow*) { called("log_window_dpi"); }

bool SetupServices::restore_wallpapers_from_settings() {
  auto wallpapers = monitor_wallpapers();
  if (!wallpapers) {
    called("restore_wallpapers_from_settings");
    return false;
  }
  return wallpapers->restore_from_settings();
}
bool SetupServices::partial_restore_pending() {
  auto wallpapers = monitor_wallpapers();
  if (!wallpapers) {
    called("partial_restore_pending");
    return false;
  }
  return wallpapers->restore_pending();
}

void SetupServices::apply_ytdlp_cookies(const VideoSettings&) { called("apply_ytdlp_cookies"); }
void SetupServices::init_video_state(shell::Shell& shell, const std::filesystem::path& cache_dir,
                                     const EmbeddedBinaries*) {
  // yt-dlp is located now, so a deployed or installed copy is known from the
  // start; the online-video cache is loaded (and its stray files removed)
  // before any command can reach it.
  shell.state().manage(
      std::make_shared<VideoState>(shell.state().try_get<EmbeddedBinaries>(), load_video_cache(cache_dir)));
}
void SetupServices::init_local_videos_state(shell::Shell& shell, const std::filesystem::path& local_root,
                                            const EmbeddedBinaries* binaries) {
  commands::LibraryLoadOptions options;
  if (binaries) {
    options.ffmpeg = binaries->ffmpeg;
    options.ffprobe = binaries->ffprobe;
  }
  shell.state().manage(commands::load_local_library(local_root, options));
  commands::reload_user_roots();
}

void SetupServices::start_folder_watcher(shell::Shell& shell) {
  auto library = shell.state().try_get<commands::LocalVideosState>();
  if (!library) return;
  std::filesystem::path folder;
  {
    std::shared_lock lock(library->lock);
    folder = library->library.library_dir;
  }
  auto watcher = std::make_shared<services::FileWatcherState>();
  shell.pools().spawn([&shell, folder, watcher] { services::start_local_videos_watcher(shell, folder, watcher); },
                      "file watcher start");
  shell.state().manage(watcher);
}
void SetupServices::init_mpv_state(shell::Shell& shell) {
  std::shared_ptr<platform::PlayerWindows> windows;
  if (player_windows) windows = player_windows(shell);
  if (!windows) windows = std::make_shared<platform::OwnWindowPlayerWindows>();
  auto state = std::make_shared<mpv::MpvState>(std::move(windows));
  services::connect_player_to_pause_reasons(*state);
  shell.state().manage(state);
}
void SetupServices::init_youtube_state(shell::Shell& shell, const std::optional<std::filesystem::path>& ytdlp) {
  shell.state().manage(build_youtube_state(ytdlp));
}
void SetupServices::init_system_state(shell::Shell& shell) {
  if (!fullscreen_detect) {
    called("init_system_state");
    return;
  }
  services::FullscreenHooks hooks;
  hooks.detect = fullscreen_detect;
  hooks.emit = [&shell](std::string_view name, nlohmann::json payload) { shell.emit(name, payload); };
  hooks.set_paused = [&shell](bool on) { services::set_pause_reason(shell, services::kPauseCovered, on); };
  auto frames = freeze_frames();
  auto detect = fullscreen_detect;
  hooks.covered = [&shell, frames, detect](wallpaper::FullscreenKind kind) {
    const std::string policy = wallpaper::read_unload_policy(frames);
    if (!wallpaper::should_unload_for(kind, policy)) return;
    wallpaper::request_freeze_frame(frames);
    wallpaper::FreezeUnloadEnv env;
    env.frames = frames;
    env.detect = [detect]() -> std::optional<wallpaper::FullscreenKind> {
      const auto answer = detect();
      if (!answer.found) return std::nullopt;
      return answer.kind;
    };
    env.clock = &steady_clock();
    env.unload_hosts = [&shell] {
      if (auto hosts = shell.state().try_get<wallpaper::WallpaperHost>()) {
        wallpaper::unload_hosts_for_fullscreen(
            *hosts, [&shell](const wallpaper::HostPassResult& r) { wallpaper::emit_host_failed(shell, r); });
      }
    };
    shell.pools().spawn([env, policy] { wallpaper::freeze_and_unload(env, policy); }, "freeze and unload");
  };
  hooks.ended = [&shell, frames] {
    shell.pools().spawn_blocking(
        [&shell, frames] {
          if (auto hosts = shell.state().try_get<wallpaper::WallpaperHost>()) {
            wallpaper::reload_hosts_after_fullscreen(
                *hosts, [&shell](const wallpaper::HostPassResult& r) { wallpaper::emit_host_failed(shell, r); },
                frames);
          }
        },
        "reload hosts after fullscreen");
  };
  shell.state().manage(std::make_shared<services::SystemState>(std::move(hooks)));
}
void SetupServices::init_cleanup_coordinator(shell::Shell&) { called("init_cleanup_coordinator"); }
void SetupServices::init_catalog_state(shell::Shell& shell) {
  auto state = std::make_shared<sources::CatalogState>(sources::RateLimiter::create());
  sources::init_catalog_sources(*state);
  shell.state().manage(state);
}
void SetupServices::set_user_pause() { services::change_pause_reason(services::kPauseUser, true); }

bool SetupServices::host_mode_active() {
  if (supervisor_) return supervisor_->host_mode_active();
  called("host_mode_active");
  return false;
}
Result<shell::Menu> SetupServices::build_tray_menu(shell::Shell&, bool, bool) {
  called("build_tray_menu");
  return shell::Menu{};
}
std::string SetupServices::tray_tooltip_text(bool paused) {
  called("tray_tooltip_text");
  return paused ? "Calyvane (paused)" : "Calyvane";
}
void SetupServices::on_tray_icon_event(shell::Shell&, const shell::TrayIconEvent&) { called("on_tray_icon_event"); }
void SetupServices::on_tray_menu_event(shell::Shell&, const std::string&) { called("on_tray_menu_event"); }
bool SetupServices::read_cover_pauses() { return services::read_cover_pauses(); }
void SetupServices::update_tray_tooltip(shell::Shell&, bool) { called("update_tray_tooltip"); }
void SetupServices::rebuild_tray_menu(shell::Shell&) { called("rebuild_tray_menu"); }

void SetupServices::lift_freeze_frame() {
  if (!monitor_wallpapers()) {
    called("lift_freeze_frame");
    return;
  }
  wallpaper::lift_freeze_frame(freeze_frames());
}
Result<void> SetupServices::save_monitor_wallpapers() {
  auto wallpapers = monitor_wallpapers();
  if (!wallpapers) {
    called("save_monitor_wallpapers");
    return {};
  }
  auto saved = wallpapers->save();
  if (!saved) return fail_message(saved.error());
  return {};
}
void SetupServices::restore_startup_video(shell::Shell&) { called("restore_startup_video"); }
void SetupServices::start_fullscreen_monitor(shell::Shell& shell) {
  if (!fullscreen_detect) {
    called("start_fullscreen_monitor");
    return;
  }
  auto events = foreground_events ? foreground_events() : nullptr;
  shell.pools().spawn(
      [&shell, events] {
        auto state = shell.state().try_get<services::SystemState>();
        if (!state) {
          log::error("STARTUP", "SystemState not managed — fullscreen auto-pause disabled");
          return;
        }
        state->start(events);
      },
      "fullscreen monitor start");
}
bool SetupServices::find_progman_workerw() {
  if (supervisor_) return supervisor_->desktop_ready();
  called("find_progman_workerw");
  return false;
}
Result<void> SetupServices::start_hosts(shell::Shell& shell) {
  if (!supervisor_) {
    called("start_hosts");
    return {};
  }
  emit_host_failed(shell, supervisor_->start_hosts());
  return {};
}
wallpaper::HostPassResult SetupServices::reconcile_hosts(shell::Shell&) {
  if (supervisor_) return supervisor_->reconcile_now();
  called("reconcile_hosts");
  return {};
}
void SetupServices::emit_host_failed(shell::Shell& shell, const wallpaper::HostPassResult& result) {
  if (!supervisor_) {
    called("emit_host_failed");
    return;
  }
  wallpaper::emit_host_failed(shell, result);
}

void SetupServices::start_display_monitor(shell::Shell& shell) {
  if (!display_monitor) {
    called("start_display_monitor");
    return;
  }
  log::info(services::kDisplayTarget, "Initializing display monitor service");
  services::DisplayMonitorHooks hooks;
  hooks.virtual_bounds = [] {
    const auto b = platform::display_bounds(platform::display_monitors());
    return wallpaper::MonitorRect{b.x, b.y, b.w, b.h};
  };
  hooks.reposition = [&shell] {
    auto hosts = shell.state().try_get<wallpaper::WallpaperHost>();
    auto player = shell.state().try_get<mpv::MpvState>();
    wallpaper::reposition_wallpaper(
        {hosts.get(), [&shell](const wallpaper::HostPassResult& r) { wallpaper::emit_host_failed(shell, r); },
         player.get()});
  };
  hooks.set_pause_reason = [&shell](std::uint32_t reason, bool active) {
    services::set_pause_reason(shell, reason, active);
  };
  auto monitor = std::make_shared<services::DisplayMonitor>(std::move(hooks));
  if (!services::install_display_monitor(monitor)) return;
  monitor->start();
  shell.state().manage(monitor);
}
void SetupServices::start_space_rotation(shell::Shell&) { called("start_space_rotation"); }
void SetupServices::start_ytdlp_update_loop(shell::Shell& shell) {
  // "-U" asks the internet for the newest release: never from a run on a
  // test data root, like the application's own update check.
  if (data_dir_override()) {
    log::info("YTDLP", "yt-dlp auto-update off (test data root)");
    return;
  }
  YtdlpUpdateLoop::Hooks hooks;
  hooks.start_update = [&shell] {
    shell.pools().spawn(
        [&shell] {
          auto video = shell.state().try_get<VideoState>();
          ytdlp_update_task(video.get());
        },
        "yt-dlp self-update");
  };
  shell.state().manage(std::make_shared<YtdlpUpdateLoop>(std::move(hooks)));
}
void SetupServices::start_update_check_loop(shell::Shell& shell) {
  commands::start_update_checks(shell);
}

void SetupServices::open_compact(shell::Shell& shell) {
  called("open_compact");
  if (auto w = shell.window(kSettingsLabel)) {
    (void)w->show();
    (void)w->set_focus();
  }
}

void SetupServices::on_second_instance(shell::Shell& shell) {
  called("on_second_instance");
  log::info("APP", "Second launch: showing the settings window");
  open_compact(shell);
}

}  // namespace calyvane
