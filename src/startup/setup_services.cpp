/*
 * Builds the long-lived services of the application, hands them to shell.state(), and connects
 * them to each other, the tray and the exit steps through callbacks. The init methods create and
 * register objects; later calls and background jobs fetch them with try_get when they run, so a
 * service must be registered before the work that needs it. Platform parts come from optional
 * factories: where one is unset or yields nothing, the methods depending on it log through called
 * and return a neutral value or a failure. Many callbacks hold the shell by reference or capture
 * this, so both must outlive the services and jobs made here.
 */
#include "startup/setup_services.hpp"

#include "commands/app_update.hpp"
#include "commands/ytdlp_cookies.hpp"
#include "commands/mpv.hpp"
#include "commands/system.hpp"
#include "services/pause_reasons.hpp"
#include "settings/store_helpers.hpp"
#include "startup/recovery.hpp"
#include "tray/tray_actions.hpp"
#include "tray/tray_clicks.hpp"
#include "tray/tray_menu.hpp"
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
#include "services/space_rotation.hpp"
#include "services/video_cache/video_cache_fill.hpp"
#include "services/video_state.hpp"
#include "services/youtube/youtube_state.hpp"
#include "services/ytdlp/ytdlp_update.hpp"
#include "startup/panic_handler.hpp"
#include "startup/wallpaper_restore.hpp"
#include "ui/bounds_manager.hpp"
#include "ui/settings_window.hpp"

namespace calyvane {

namespace {
constexpr std::string_view kSetupServicesLog = "SETUP";
constexpr std::string_view kSettingsLabel = "settings";
}  // namespace

void SetupServices::called(std::string_view name) {
  // This debug line is the whole effect; the calling method still has to choose what it returns
  // for the absent part.
  log::debugf(kSetupServicesLog, "{}: not built yet, nothing done", name);
}

// Creates the shared wallpaper object on first use, and concurrent first callers wait for the same
// result. A null result also uses up the once flag, so desktop_wallpaper has to be set before
// anything here first asks for the wallpapers; setting it later changes nothing.
std::shared_ptr<wallpaper::MonitorWallpapers> SetupServices::monitor_wallpapers() {
  std::call_once(wallpapers_once_, [this] {
    if (!desktop_wallpaper) return;
    auto desktop = desktop_wallpaper();
    if (!desktop) return;
    // The store is passed as a function, so it is opened when the wallpaper object asks for it and
    // not while this object is being built.
    wallpapers_ = std::make_shared<wallpaper::MonitorWallpapers>(std::move(desktop), nullptr,
                                                                 [] { return open_settings_store(); });
  });
  return wallpapers_;
}

wallpaper::FreezeFrames SetupServices::freeze_frames() {
  // The first member is a borrowed pointer: wallpapers_ keeps the object alive, and the pointer is
  // null when there is no desktop access. Copies of the result end up in the fullscreen hooks and
  // their jobs, which therefore rely on that ownership.
  return {monitor_wallpapers().get(), [] { return open_settings_store(); }, local_data_dir() / "freeze"};
}

void SetupServices::init_wallpaper_host(shell::Shell& shell) {
  if (auto wallpapers = monitor_wallpapers()) shell.state().manage(wallpapers);
  if (!wallpaper_host) return;
  // supervisor_ stays null when the factory is unset or returns null, and that null is what
  // start_hosts, stop_hosts, reconcile_hosts and host_mode_active test. Those methods act on the
  // supervisor only once this has run.
  supervisor_ = wallpaper_host(shell);
  if (supervisor_) shell.state().manage(supervisor_);
}

std::optional<shell::LogicalSize> SetupServices::load_popup_bounds() { return ui::load_popup_bounds(); }

Result<std::shared_ptr<shell::ShellWindow>> SetupServices::create_settings_window(shell::Shell& shell,
                                                                                   shell::LogicalSize size) {
  return ui::create_settings_window(shell, size.width, size.height);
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
  // False can mean that nothing is pending or, above, that there is no desktop access.
  // run_recovery_step treats such an answer, after a restore that returned false, as nothing left
  // to restore.
  return wallpapers->restore_pending();
}

void SetupServices::apply_ytdlp_cookies(const VideoSettings& settings) { commands::apply_ytdlp_cookies(settings); }
void SetupServices::init_video_state(shell::Shell& shell, const std::filesystem::path& cache_dir,
                                     const EmbeddedBinaries*) {
  // yt-dlp is located now, so a deployed or installed copy is known from the
  // start; the online-video cache is loaded (and its stray files removed)
  // before any command can reach it.
  auto state = std::make_shared<VideoState>(shell.state().try_get<EmbeddedBinaries>(), load_video_cache(cache_dir));
  // The launch looks video pages up in this cache and fills it.
  state->online_cache = std::make_shared<VideoCacheService>(shell);
  shell.state().manage(std::move(state));
}
void SetupServices::init_local_videos_state(shell::Shell& shell, const std::filesystem::path& local_root,
                                            const EmbeddedBinaries* binaries) {
  commands::LibraryLoadOptions options;
  // Without deployed binaries both tool paths keep the defaults of LibraryLoadOptions, and the
  // library is loaded all the same.
  if (binaries) {
    options.ffmpeg = binaries->ffmpeg;
    options.ffprobe = binaries->ffprobe;
  }
  shell.state().manage(commands::load_local_library(local_root, options));
  commands::reload_user_roots();
}

void SetupServices::start_folder_watcher(shell::Shell& shell) {
  auto library = shell.state().try_get<commands::LocalVideosState>();
  // The library must have been registered by init_local_videos_state; otherwise no watcher is made
  // and nothing is logged.
  if (!library) return;
  std::filesystem::path folder;
  {
    // The folder is copied under the shared lock, which is released before the job is queued, so
    // starting the watcher never holds up a writer of the library.
    std::shared_lock lock(library->lock);
    folder = library->library.library_dir;
  }
  auto watcher = std::make_shared<services::FileWatcherState>();
  // The job and the shell state share ownership of the watcher, so it does not matter whether the
  // job runs before or after the registration below.
  shell.pools().spawn([&shell, folder, watcher] { services::start_local_videos_watcher(shell, folder, watcher); },
                      "file watcher start");
  shell.state().manage(watcher);
}
void SetupServices::init_mpv_state(shell::Shell& shell) {
  std::shared_ptr<platform::PlayerWindows> windows;
  if (player_windows) windows = player_windows(shell);
  // Covers both an unset factory and one that returned null, so MpvState is always given a window
  // provider.
  if (!windows) windows = std::make_shared<platform::OwnWindowPlayerWindows>();
  auto state = std::make_shared<mpv::MpvState>(std::move(windows));
  // Connected before the state is registered, so code that finds the player through the shell gets
  // one that already follows the pause reasons.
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
  // The hooks below only describe what to do when a window covers the screen and when that ends.
  // The SystemState made from them is registered at the end but starts watching only in
  // start_fullscreen_monitor.
  services::FullscreenHooks hooks;
  hooks.detect = fullscreen_detect;
  hooks.emit = [&shell](std::string_view name, nlohmann::json payload) { shell.emit(name, payload); };
  hooks.set_paused = [&shell](bool on) { services::set_pause_reason(shell, services::kPauseCovered, on); };
  auto frames = freeze_frames();
  auto detect = fullscreen_detect;
  hooks.covered = [&shell, frames, detect](wallpaper::FullscreenKind kind) {
    // The policy is read on each cover, so a changed setting applies from the next one. The same
    // value is then passed to the job, which keeps the check here and the unloading in agreement
    // even if the setting changes in between.
    const std::string policy = wallpaper::read_unload_policy(frames);
    if (!wallpaper::should_unload_for(kind, policy)) return;
    wallpaper::request_freeze_frame(frames);
    wallpaper::FreezeUnloadEnv env;
    env.frames = frames;
    // Turns the detector's found flag into an optional: an answer with found=false becomes
    // nullopt, whatever its kind holds, so the job can ask again whether the screen is still
    // covered.
    env.detect = [detect]() -> std::optional<wallpaper::FullscreenKind> {
      const auto answer = detect();
      if (!answer.found) return std::nullopt;
      return answer.kind;
    };
    env.clock = &steady_clock();
    // The hosts are looked up when the unload happens; if none are registered by then, the step
    // does nothing.
    env.unload_hosts = [&shell] {
      if (auto hosts = shell.state().try_get<wallpaper::WallpaperHost>()) {
        wallpaper::unload_hosts_for_fullscreen(
            *hosts, [&shell](const wallpaper::HostPassResult& r) { wallpaper::emit_host_failed(shell, r); });
      }
    };
    // env and policy are captured by copy because the job can run after this callback has returned
    // and its locals are gone.
    shell.pools().spawn([env, policy] { wallpaper::freeze_and_unload(env, policy); }, "freeze and unload");
  };
  hooks.ended = [&shell, frames] {
    // The reload goes to the pool for blocking work, so the callback that reports the end of the
    // cover does not wait for the hosts to come back.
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
void SetupServices::init_cleanup_coordinator(shell::Shell& shell) {
  // The steps other subsystems own reach their code through these members,
  // so a subsystem that lands fills its own member and the exit follows.
  commands::CleanupSteps steps;
  // The steps call back into this object through this, so it has to stay alive until the
  // coordinator has finished the exit.
  steps.stop_fullscreen_monitor = [this](shell::Shell& s) { stop_fullscreen_monitor(s); };
  steps.stop_hosts = [this](shell::Shell& s) -> Result<void> {
    // At exit the hosts are ended within a bound and kept ended.
    if (!supervisor_) return stop_hosts(s);
    // This differs from the tray's stop_hosts, which passes its result on to emit_host_failed and
    // leaves a later start_hosts possible. Here the step reports success whatever stop_all did.
    supervisor_->stop_all();
    return {};
  };
  steps.detach_wallpaper = [this](shell::Shell& s) { return detach_wallpaper(s); };
  steps.restore_wallpapers = [this] { return restore_all_monitor_wallpapers(); };
  // Records the clean end that the next start looks for; a run that ends without this step is met
  // by the wallpaper restore of run_recovery_step.
  steps.mark_clean_shutdown = [] { return mark_clean_shutdown(); };
  shell.state().manage(std::make_shared<commands::CleanupCoordinator>(std::move(steps)));
}
void SetupServices::init_catalog_state(shell::Shell& shell) {
  auto state = std::make_shared<sources::CatalogState>(sources::RateLimiter::create());
  // The sources are set up before the state is registered, so a command cannot find a catalog
  // without them.
  sources::init_catalog_sources(*state);
  shell.state().manage(state);
}
void SetupServices::set_user_pause() { services::change_pause_reason(services::kPauseUser, true); }

bool SetupServices::host_mode_active() {
  if (supervisor_) return supervisor_->host_mode_active();
  called("host_mode_active");
  return false;
}
Result<shell::Menu> SetupServices::build_tray_menu(shell::Shell&, bool host_mode, bool user_paused) {
  return tray::build_tray_menu(host_mode, user_paused);
}
std::string SetupServices::tray_tooltip_text(bool paused) { return tray::tray_tooltip_text(paused); }
void SetupServices::on_tray_icon_event(shell::Shell& shell, const shell::TrayIconEvent& event) {
  std::shared_ptr<tray::TrayClicks> clicks;
  {
    std::lock_guard lock(clicks_mu_);
    // Made on the first tray event because its hooks need the settings window state. While that is
    // absent the event is dropped and nothing is stored, so the next event tries again; once made,
    // the same object serves the later events.
    if (!clicks_) {
      auto ui = shell.state().try_get<SettingsWindowUiState>();
      if (!ui) return;
      clicks_ = std::make_shared<tray::TrayClicks>(tray::application_click_hooks(shell, ui));
    }
    clicks = clicks_;
  }
  // Called on a local copy after the lock is released, so a handler that leads to another tray
  // event does not block on clicks_mu_.
  clicks->on_event(event);
}
void SetupServices::on_tray_menu_event(shell::Shell& shell, const std::string& item_id) {
  // The table of actions is built afresh for each menu event. Those that capture this go through
  // the methods below, so a menu item behaves as a direct call would, including when the
  // supervisor is absent.
  tray::TrayActions actions;
  actions.quit = [](shell::Shell& s) {
    // Quitting normally runs the steps collected by init_cleanup_coordinator. Without a
    // coordinator the process still exits, but those steps, the clean-shutdown mark among them,
    // are not run from here.
    if (auto coordinator = s.state().try_get<commands::CleanupCoordinator>()) {
      commands::graceful_exit(s, coordinator);
    } else {
      log::error("TRAY", "CleanupCoordinator not managed; exiting without graceful cleanup");
      s.exit(0);
    }
  };
  actions.legacy_mode = commands::legacy_wallpaper_mode;
  actions.start_hosts = [this](shell::Shell& s) { return start_hosts(s); };
  actions.stop_hosts = [this](shell::Shell& s) { return stop_hosts(s); };
  actions.attach_legacy = [this](shell::Shell& s) { return attach_legacy_wallpaper(s); };
  actions.detach_legacy = [this](shell::Shell& s) { return detach_legacy_wallpaper(s); };
  actions.roll_new_universe = [this](shell::Shell& s) { return roll_new_universe(s); };
  actions.apply_video_pause = [this](shell::Shell& s, bool paused) { apply_video_pause(s, paused); };
  actions.rebuild_menu = [this](shell::Shell& s) { rebuild_tray_menu(s); };
  actions.install_update = [](shell::Shell& s) {
    app_update::install_pending_update(commands::update_state(), commands::make_update_hooks(s));
  };
  actions.spawn = [&shell](std::function<void()> job) { shell.pools().spawn(std::move(job), "tray pause"); };
  tray::on_tray_menu_event(shell, item_id, actions);
}
bool SetupServices::read_cover_pauses() { return services::read_cover_pauses(); }
void SetupServices::update_tray_tooltip(shell::Shell& shell, bool paused) { tray::update_tray_tooltip(shell, paused); }
void SetupServices::rebuild_tray_menu(shell::Shell& shell) { tray::rebuild_tray_menu(shell); }
Result<void> SetupServices::stop_hosts(shell::Shell& shell) {
  if (!supervisor_) {
    called("stop_hosts");
    return {};
  }
  // The supervisor itself is kept, so start_hosts can bring the hosts back later.
  emit_host_failed(shell, supervisor_->stop_hosts());
  return {};
}
Result<void> SetupServices::attach_legacy_wallpaper(shell::Shell&) {
  called("attach_legacy_wallpaper");
  // A failure and not an empty success, so that the tray action asking for the legacy mode does
  // not take the window as attached.
  return fail_message("attaching the main window is not supported on this platform");
}
Result<void> SetupServices::detach_legacy_wallpaper(shell::Shell&) {
  called("detach_legacy_wallpaper");
  return fail_message("attaching the main window is not supported on this platform");
}
Result<void> SetupServices::roll_new_universe(shell::Shell&) { return calyvane::roll_new_universe(); }
void SetupServices::apply_video_pause(shell::Shell& shell, bool paused) {
  auto mpv = shell.state().try_get<mpv::MpvState>();
  if (!mpv) return;
  // A player the user paused stays paused; only a pause made here is lifted.
  shell.pools().spawn([mpv, paused] { services::apply_fullscreen_video_pause(mpv.get(), paused); },
                      "wallpaper video pause");
}
Result<void> SetupServices::detach_wallpaper(shell::Shell&) {
  called("detach_wallpaper");
  return {};
}
Result<void> SetupServices::restore_all_monitor_wallpapers() {
  auto wallpapers = monitor_wallpapers();
  if (!wallpapers) {
    called("restore_all_monitor_wallpapers");
    // Missing desktop access is a failure here, while save_monitor_wallpapers treats it as
    // success: a restore that did not happen has to be told to the caller, whereas with no desktop
    // there is nothing to save.
    return fail_message("no saved wallpapers");
  }
  if (!wallpapers->restore_all()) return fail_message("some monitor wallpapers were not restored");
  return {};
}
void SetupServices::stop_fullscreen_monitor(shell::Shell& shell) {
  if (auto state = shell.state().try_get<services::SystemState>()) {
    // A failed stop is only logged, and since this returns nothing, the exit steps after it are
    // not held up.
    if (auto stopped = state->stop(); !stopped) log::warnf("FULLSCREEN", "fullscreen monitor stop: {}", stopped.error().text());
    return;
  }
  called("stop_fullscreen_monitor");
}

void SetupServices::lift_freeze_frame() {
  if (!monitor_wallpapers()) {
    called("lift_freeze_frame");
    return;
  }
  // The namespace picks the free function; the plain name would find this method instead.
  wallpaper::lift_freeze_frame(freeze_frames());
}
Result<void> SetupServices::save_monitor_wallpapers() {
  auto wallpapers = monitor_wallpapers();
  if (!wallpapers) {
    called("save_monitor_wallpapers");
    return {};
  }
  auto saved = wallpapers->save();
  // The error is already usable as message text, so it is passed on without the text() call other
  // results here need.
  if (!saved) return fail_message(saved.error());
  return {};
}
// The qualifier is essential: without it the method would call itself without end.
void SetupServices::restore_startup_video(shell::Shell& shell) { calyvane::restore_startup_video(shell); }
void SetupServices::start_fullscreen_monitor(shell::Shell& shell) {
  if (!fullscreen_detect) {
    called("start_fullscreen_monitor");
    return;
  }
  // The event source is optional. With no factory a null pointer goes to start, and the detector
  // given to init_system_state is the only input set up here.
  auto events = foreground_events ? foreground_events() : nullptr;
  shell.pools().spawn(
      [&shell, events] {
        auto state = shell.state().try_get<services::SystemState>();
        // init_system_state must have registered the state by the time this job runs. If it has
        // not, the application carries on without the automatic pause.
        if (!state) {
          log::error("STARTUP", "SystemState not managed — fullscreen auto-pause disabled");
          return;
        }
        state->start(events);
      },
      "fullscreen monitor start");
}
bool SetupServices::find_progman_workerw() {
  // The answer is the supervisor's desktop_ready; without a supervisor the desktop counts as not
  // ready.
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
  // Unlike start_hosts and stop_hosts, this hands the result back without emitting it, so a caller
  // that wants failures announced passes it to emit_host_failed.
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
    // The monitors are queried anew on each call, here and in the hook below, so the service
    // compares current layouts and not one captured at start.
    const auto b = platform::display_bounds(platform::display_monitors());
    return wallpaper::MonitorRect{b.x, b.y, b.w, b.h};
  };
  hooks.monitors = [] {
    std::vector<wallpaper::MonitorRect> out;
    for (const auto& m : platform::display_monitors()) out.push_back({m.x, m.y, m.w, m.h});
    return out;
  };
  hooks.reposition = [&shell] {
    // The two local shared pointers keep the hosts and the player alive while the raw pointers
    // taken from them are in use. Either can be null when that service is not registered.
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
  // Installation comes before the start: when it is refused, the new monitor is dropped without
  // having been started or registered.
  if (!services::install_display_monitor(monitor)) return;
  monitor->start();
  shell.state().manage(monitor);
}
void SetupServices::start_space_rotation(shell::Shell& shell) {
  // The loop is handed a wrapper for its thread body. An exception that escapes the body is
  // reported as a crash and ends that thread, while the application keeps running.
  shell.state().manage(std::make_shared<SpaceRotationLoop>(
      [](const std::function<void()>& body) { run_guarded("space-rotation", body); }));
}
void SetupServices::start_ytdlp_update_loop(shell::Shell& shell) {
  // "-U" asks the internet for the newest release: never from a run on a
  // test data root, like the application's own update check.
  if (data_dir_override()) {
    log::info("YTDLP", "yt-dlp auto-update off (test data root)");
    return;
  }
  YtdlpUpdateLoop::Hooks hooks;
  hooks.start_update = [&shell] {
    // The hook only queues the update, so the loop is not held up by the download. The video state
    // is looked up inside the job and passed on even when it is null.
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
  if (auto ui = shell.state().try_get<SettingsWindowUiState>()) ui::open_compact(shell, ui, std::nullopt);
}

// Tries the popup first, which needs the settings window state. Before that exists, a window with
// the settings label is unminimized and then focused, with both results ignored; with neither
// present, the signal is only logged.
void SetupServices::on_second_instance(shell::Shell& shell) {
  // Whatever the second launch was given, it only brings the popup up.
  if (auto ui = shell.state().try_get<SettingsWindowUiState>()) {
    ui::open_compact(shell, ui, std::nullopt);
  } else if (auto window = shell.window(kSettingsLabel)) {
    (void)window->unminimize();
    (void)window->set_focus();
  } else {
    log::warn("STARTUP", "second-instance signal arrived before any window was available; nothing to focus yet");
  }
}

}  // namespace calyvane
