/*
 * Brings the application up in seven logged steps on a shell that already exists. run_setup starts
 * logging first, then passes the shell and the shared SetupServices through the steps; the
 * services do the platform work, while the code here fixes the order and decides which failures
 * matter. An error from the tray step ends setup, whereas a failed settings window, embedded
 * binary or wallpaper save is logged and setup goes on. State that later steps or commands need is
 * put into the shell's state; the logging system and the monitor's scale factor stay in globals
 * here, read through the accessors near the end.
 */
#include "startup/app_setup.hpp"

#include <atomic>
#include <cmath>
#include <mutex>

#include <fmt/format.h>

#include "commands/app.hpp"
#include "logging/log.hpp"
#include "services/binaries/embedded_binaries.hpp"
#include "services/ytdlp/ytdlp_locate.hpp"
#include "settings/video_settings.hpp"
#include "platform/data_dirs.hpp"
#include "platform/terminal.hpp"
#include "platform/thread_name.hpp"
#include "platform/video_cache_dir.hpp"
#include "startup/panic_handler.hpp"
#include "startup/recovery.hpp"
#include "startup/settings_integrity.hpp"
#include "startup/setup_threads.hpp"
#include "settings/store_helpers.hpp"
#include "commands/app_update.hpp"
#include "commands/system.hpp"
#include "tray/tray_menu.hpp"
#include "ui/layout_mode.hpp"
#include "ui/settings_window_state.hpp"

namespace calyvane {

namespace {

constexpr std::string_view kAppSetupLog = "STARTUP";

// Guards the g_logging pointer itself, not the use of the system behind it.
std::mutex g_logging_mutex;
std::unique_ptr<LoggingSystem> g_logging;
// Stays at 1.0 until step 5 reads a usable scale factor; atomic so that other threads can read it.
std::atomic<double> g_real_dpr{1.0};

std::unique_ptr<LoggingSystem> default_start_logging(shell::Shell& shell) {
  LoggingOptions options;
  options.logs_dir = app_logs_dir();
  options.stdout_is_terminal = platform::stdout_is_terminal();
  options.name_thread = platform::set_current_thread_name;
  // The emitter holds the shell by reference, so logging has to be stopped before the shell is
  // gone.
  options.emitter = [&shell](std::string_view event, const nlohmann::json& payload) { shell.emit(event, payload); };
  return init_logging(std::move(options));
}

std::string_view platform_name() { return "linux"; }

// Names the architecture the program was built for, decided at compile time, not the machine it
// runs on.
std::string_view architecture_name() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#else
  return "unknown";
#endif
}

}  // namespace

void start_setup_logging(shell::Shell& shell, const SetupOptions& options) {
  auto system = options.start_logging ? options.start_logging(shell) : default_start_logging(shell);
  if (!system) panic("logging could not be started");
  set_logging_ready();
  // Both handles are passed on before `system` is moved into g_logging below; after the move it is
  // null.
  shell.state().manage(system->manager);
  shell.state().manage(system->filter_handle);
  {
    std::lock_guard lock(g_logging_mutex);
    g_logging = std::move(system);
  }
  log::info(kAppSetupLog, "Logging system initialized");
  if (auto dir = data_dir_override()) {
    log::infof(kAppSetupLog, "DATA DIR OVERRIDE: every app-owned tree is under {} ({} is set)", dir->string(), kDataDirEnv);
  }
}

namespace {

// The threads setup leaves behind, registered once, so that the shell's end
// stops and joins them.
std::shared_ptr<SetupThreads> setup_threads(shell::Shell& shell) {
  // Steps 1 and 6 both come through here and must share one instance, so an entry that exists is
  // returned as it is.
  if (auto threads = shell.state().try_get<SetupThreads>()) return threads;
  shell.state().manage(std::make_shared<SetupThreads>());
  return shell.state().try_get<SetupThreads>();
}

void step1_settings_ui(shell::Shell& shell, SetupServices& services) {
  log::info(kAppSetupLog, "⚙️  [Step 1/7] Creating settings UI state...");
  auto ui = std::make_shared<SettingsWindowUiState>();
  shell.state().manage(ui);
  const auto size = services.load_popup_bounds().value_or(shell::LogicalSize{kDefaultPopupWidth, kDefaultPopupHeight});
  log::infof("UI", "📏 Loaded popup bounds: {}x{}", size.width, size.height);
  // The flag is raised before the window exists, so that size changes caused by creating it
  // already count as the program's own. The generation goes to the delayed clear below, which ties
  // that clear to this resize.
  const auto generation = ui::begin_programmatic_resize(*ui);
  log::infof("UI", "🔒 Programmatic resize flag SET before window creation (gen {})", generation);
  auto window = services.create_settings_window(shell, size);
  // Three outcomes are told apart: an error is logged as a failure, while an empty window or one
  // without a native handle only counts as deferred creation. None of them stops setup.
  if (window && *window && (*window)->native_handle()) {
    services.log_window_dpi("settings PREWARM (Step1, pre-attach)", window->get());
  } else {
    if (!window) log::warnf("UI", "settings window creation failed: {}", window.error().text());
    services.log_window_dpi("settings PREWARM (Step1) — hwnd UNAVAILABLE (deferred creation)", nullptr);
  }
  // Reached after a failed creation too, so the flag does not stay raised.
  setup_threads(shell)->clear_resize_flag_later(ui, generation);
  log::info(kAppSetupLog, "✅ [Step 1/7] Settings UI state created (mode: Compact)");
}

}  // namespace

// Fills the shell's state in a fixed order: binaries and cookies first, since the video states
// after them are given the binaries. When the embedded binaries cannot be set up, `binaries` stays
// null and the calls below receive a null pointer. Otherwise the shell's state shares ownership,
// so the raw pointers handed out do not depend on this function's local.
void init_shared_state(shell::Shell& shell, SetupServices& services) {
  log::info(kAppSetupLog, "💾 [Step 3/7] Initializing application state...");
  std::shared_ptr<EmbeddedBinaries> binaries;
  if (auto b = init_embedded_binaries(default_binaries_environment())) {
    binaries = std::make_shared<EmbeddedBinaries>(std::move(*b));
    log::info(kAppSetupLog, fmt::format("Embedded binaries initialized\n{}", binaries->summary()));
    shell.state().manage(binaries);
  } else {
    log::warnf(kAppSetupLog, "Failed to initialize embedded binaries: {}", b.error().text());
    log::warn(kAppSetupLog, "Will try to use system PATH binaries");
  }

  // An absent record gives the defaults, whose cookie source is Off, and these are applied too.
  // Only a failed read skips the call.
  if (auto video = read_video_settings(VideoSettings{})) {
    services.apply_ytdlp_cookies(*video);
  } else {
    log::warnf("VIDEO", "🍪 could not load video settings for cookies: {}", video.error().text());
  }
  services.init_video_state(shell, online_video_cache_dir(), binaries.get());
  log::info(kAppSetupLog, "Video state initialized (cache ready; yt-dlp probed lazily)");

  services.init_local_videos_state(shell, local_data_dir(), binaries.get());
  log::info(kAppSetupLog, "Local videos state initialized");
  services.start_folder_watcher(shell);
  log::info(kAppSetupLog, "File watcher initialized");
  services.init_mpv_state(shell);
  log::info(kAppSetupLog, "MPV state initialized");

  // The embedded yt-dlp is preferred, then one found by find_ytdlp; with neither, the YouTube
  // state is started with an empty path.
  std::optional<std::filesystem::path> ytdlp;
  if (binaries && binaries->ytdlp) {
    ytdlp = binaries->ytdlp;
  } else if (auto found = find_ytdlp()) {
    ytdlp = *found;
  }
  services.init_youtube_state(shell, ytdlp);
  log::info(kAppSetupLog, "YouTube state initialized");
  services.init_system_state(shell);
  log::info(kAppSetupLog, "System state initialized");
  services.init_cleanup_coordinator(shell);
  log::info(kAppSetupLog, "Cleanup coordinator initialized");
  services.init_catalog_state(shell);
  log::info(kAppSetupLog, "Catalog state initialized (wallpaper sources)");
  log::info(kAppSetupLog, "✅ [Step 3/7] Application state initialized");

  // Only a JSON true under scene.userPaused restores the pause. A missing member, a store that
  // does not open, or the string "true" leaves playback unpaused.
  if (auto store = open_settings_store()) {
    auto scene = (*store)->get("scene");
    if (scene && scene->is_object()) {
      auto paused = scene->find("userPaused");
      if (paused != scene->end() && paused->is_boolean() && paused->get<bool>()) {
        services.set_user_pause();
        log::info("FULLSCREEN", "Restored user pause from settings");
      }
    }
  }
}

namespace {

// Reads scene.userPaused by the same rule as init_shared_state, but as a plain answer for the tray
// menu; each failure counts as not paused.
bool stored_user_paused() {
  auto store = open_settings_store();
  if (!store) return false;
  auto scene = (*store)->get("scene");
  if (!scene || !scene->is_object()) return false;
  auto paused = scene->find("userPaused");
  return paused != scene->end() && paused->is_boolean() && paused->get<bool>();
}

Result<void> step4_tray(shell::Shell& shell, const std::shared_ptr<SetupServices>& services) {
  log::info(kAppSetupLog, "🔔 [Step 4/7] Creating system tray...");
  // These callbacks outlive the call, so they share ownership of the services. The shell is
  // captured by reference and has to outlive them.
  tray::set_host_mode_probe([services] { return services->host_mode_active(); });
  commands::set_update_tray_rebuilder([&shell, services] { services->rebuild_tray_menu(shell); });
  commands::set_monitor_mode_hooks({[services] { return services->host_mode_active(); },
                                    [&shell, services] { return services->start_hosts(shell); }});
  CALYVANE_TRY(auto menu, services->build_tray_menu(shell, services->host_mode_active(), stored_user_paused()));
  log::info("TRAY", "Creating tray icon...");
  auto icon = tray_icon_image();
  // Four bytes per pixel: 32 by 32 needs 4096. The cast on the first factor makes the whole
  // product a size_t.
  if (icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4) {
    return fail_message("Failed to decode tray icon: pixel data does not match its size");
  }
  log::infof("TRAY", "Tray icon embedded and loaded ({}x{})", icon.width, icon.height);
  log::info("TRAY", "Tray icon loaded, building tray...");
  shell::TrayOptions spec;
  spec.id = std::string(kTrayId);
  spec.icon = std::move(icon);
  spec.tooltip = services->tray_tooltip_text(false);
  spec.menu = std::move(menu);
  spec.on_icon_event = [services](shell::Shell& s, const shell::TrayIconEvent& e) { services->on_tray_icon_event(s, e); };
  spec.on_menu_event = [services](shell::Shell& s, const std::string& id) { services->on_tray_menu_event(s, id); };
  // The local `tray` does not hide the namespace in tray::tray_menu_handle() below, because a name
  // before :: is looked up among namespaces and types only. The menu's native handle is fetched on
  // the main thread, and the call blocks, so capturing locals by reference is sound; without a
  // handle 0 is stored.
  auto tray = shell.create_tray(std::move(spec));
  if (!tray) return fail_message(fmt::format("Failed to build tray icon: {}", tray.error().text()));
  (void)shell.run_on_main_thread_blocking(
      [&] { tray::tray_menu_handle() = (*tray)->menu_native_handle().value_or(0); });
  // A tray that is not shown is no error: the listeners below are still registered and setup goes
  // on.
  const bool shown = (*tray)->shown();
  if (shown) {
    // The desktop's tray host draws the menu itself here: there is no hidden
    // tray window of our own to take over.
    log::warn("TRAY", "hidden tray window not found — leaving the built-in menu in place; the last item may sit under the taskbar");
    log::info("TRAY", "Tray icon created successfully");
  } else {
    log::info("TRAY", "no tray host on this desktop: the tray icon is not shown; a second launch opens the settings window");
  }
  // The setting is asked at each event, so a change applies without a restart. The leave handler
  // resets the tooltip without asking, which also covers a setting turned off in between.
  shell.listen("enter-fullscreen-external", [&shell, services](const nlohmann::json&) {
    if (services->read_cover_pauses()) services->update_tray_tooltip(shell, true);
  });
  shell.listen("leave-fullscreen-external",
               [&shell, services](const nlohmann::json&) { services->update_tray_tooltip(shell, false); });
  shell.listen("wallpaper-host-failed", [&shell, services](const nlohmann::json&) { services->rebuild_tray_menu(shell); });
  log::info(kAppSetupLog, shown ? "✅ [Step 4/7] System tray created successfully"
                            : "⚠️  [Step 4/7] System tray not shown (no tray host on this desktop)");
  return {};
}

void step5_main_window(shell::Shell& shell, SetupServices& services) {
  log::info(kAppSetupLog, "🪟 [Step 5/7] Setting up main window...");
  auto main = shell.window("main");
  if (!main) {
    log::info("UI", "WARNING: Main window not found!");
  } else {
    log::info("UI", "Found main window");
    auto monitor = shell.primary_monitor();
    // The query can fail or answer that there is no primary monitor; either way the window keeps
    // its place and size, and the ratio stays at 1.0.
    if (monitor && *monitor) {
      const auto& m = **monitor;
      // A zero, negative, infinite or NaN factor is dropped, so real_device_pixel_ratio returns a
      // finite number above zero.
      if (std::isfinite(m.scale_factor) && m.scale_factor > 0) g_real_dpr = m.scale_factor;
      (void)main->set_position(m.position);
      (void)main->set_size(m.size);
      log::infof("UI", "Window resized to {}x{} at ({}, {}), real DPR={}", m.size.width, m.size.height, m.position.x,
                 m.position.y, m.scale_factor);
    }
    if (main->native_handle()) services.log_window_dpi("main setup (startup, pre-attach)", main.get());
  }
  log::info(kAppSetupLog, "✅ [Step 5/7] Main window configured");
}

void step6_wallpaper(shell::Shell& shell, const std::shared_ptr<SetupServices>& services) {
  // A freeze frame left by the last run has to be lifted before the save below, or that still
  // picture would be saved as the user's wallpaper.
  if (auto store = open_settings_store()) {
    auto frozen = (*store)->get("freezeFrameActive");
    if (frozen && frozen->is_boolean() && frozen->get<bool>()) {
      log::warn(kAppSetupLog,
                "Прошлый запуск оставил на столе стоп-кадр — возвращаю настоящие обои перед сохранением");
      services->lift_freeze_frame();
    }
  }
  log::info(kAppSetupLog, "🖼️  [Step 6/7] Saving current wallpapers for all monitors...");
  if (auto saved = services->save_monitor_wallpapers()) {
    log::info(kAppSetupLog, "✅ [Step 6/7] Wallpapers saved successfully");
  } else {
    log::errorf(kAppSetupLog, "⚠️  [Step 6/7] Failed to save wallpapers: {}", saved.error().text());
  }
  // Host mode is the default; the environment variable selects the in-window path, where the main
  // window is not hidden here and the startup video is restored. The name is passed as a bare
  // pointer, so it must be null-terminated.
  if (!platform::process_env(kLegacyWallpaperEnv.data())) {
    if (auto main = shell.window("main")) (void)main->hide();
    auto threads = setup_threads(shell);
    // The threads go on after setup has returned, so they are given the shared pointer to the
    // services, not a reference.
    threads->start_deferred(shell, services);
    threads->start_watchdog(shell, services);
    log::info(kAppSetupLog, "🖼️  Wallpaper host mode ON — main window hidden; host supervised");
  } else {
    services->restore_startup_video(shell);
    log::info(kAppSetupLog, "???  Wallpaper host mode OFF (legacy in-window path)");
  }
  services->start_fullscreen_monitor(shell);
}

void step7_services(shell::Shell& shell, SetupServices& services) {
  log::info(kAppSetupLog, "📺 [Step 7/7] Starting display monitor service...");
  services.start_display_monitor(shell);
  log::info(kAppSetupLog, "✅ [Step 7/7] Display monitor service started");
  services.start_space_rotation(shell);
  services.start_ytdlp_update_loop(shell);
  // With a data directory override, update checks start only if a test delay is set as well;
  // without an override they start regardless of the delay.
  if (data_dir_override() && !commands::update_check_test_delay()) {
    log::info("UPDATER", "auto-check off (debug build or test data root)");
  } else {
    services.start_update_check_loop(shell);
  }
  if (auto store = open_settings_store()) {
    // The key's presence marks the first run as over, whatever its value. It is set before the
    // window opens, so a window that fails to open is not tried again at the next start. If the
    // store cannot be opened, neither happens.
    if (!(*store)->get(kFirstRunKey)) {
      (void)(*store)->set(kFirstRunKey, true);
      if (shell.state().try_get<SettingsWindowUiState>()) {
        log::info(kAppSetupLog, "👋 First run — opening the settings window once");
        services.open_compact(shell);
      }
    }
  }
  log::info(kAppSetupLog, "🎉 ===== Calyvane Ready =====");
  log::info(kAppSetupLog, "🚀 Application initialized successfully");
  log::info(kAppSetupLog, "📡 Starting event loop...");
}

}  // namespace

// Null before logging has started and after stop_setup_logging. The lock covers only the read of
// the pointer, so a caller must not keep using it past the stop.
LoggingSystem* setup_logging_system() {
  std::lock_guard lock(g_logging_mutex);
  return g_logging.get();
}

// Ownership is taken under the lock but the shutdown runs outside it, so a call to
// setup_logging_system in the meantime does not wait and gets null. A second call finds nothing to
// stop.
void stop_setup_logging() {
  std::unique_ptr<LoggingSystem> system;
  {
    std::lock_guard lock(g_logging_mutex);
    system = std::move(g_logging);
  }
  if (system) system->shutdown();
}

std::uintptr_t tray_menu_handle() { return tray::tray_menu_handle().load(); }
double real_device_pixel_ratio() { return g_real_dpr.load(); }

shell::RgbaImage tray_icon_image() {
  // A ringed planet on a transparent ground.
  shell::RgbaImage img{32, 32, std::vector<std::uint8_t>(32 * 32 * 4, 0)};
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      // 15.5 is the middle of the indices 0 to 31, which centres the drawing between the pixels.
      const double dx = x - 15.5, dy = y - 15.5;
      const double r = std::sqrt(dx * dx + dy * dy);
      // Zero along the tilted line dy = -0.45 dx and growing away from it, so a small value marks
      // a slanted band. In column 25, dx is 9.5 and the line lies at dy = -4.275; the limit of 1.6
      // then paints rows 10 to 12.
      const double ring = std::abs((dx * 0.45 + dy) * 1.0);
      auto* p = &img.rgba[static_cast<std::size_t>((y * 32 + x) * 4)];
      // The disc is tested first and covers the band, so the ring shows only on both sides,
      // between radius 9.5 and 15. The remaining pixels keep alpha 0.
      if (r <= 9.5) {
        p[0] = 110, p[1] = 90, p[2] = 230, p[3] = 255;
      } else if (r <= 15 && ring < 1.6) {
        p[0] = 240, p[1] = 200, p[2] = 120, p[3] = 255;
      }
    }
  }
  return img;
}

Result<void> run_setup(shell::Shell& shell, std::shared_ptr<SetupServices> services, const SetupOptions& options) {
  if (!services) services = std::make_shared<SetupServices>();
  // Logging comes first because the steps report through it, and the integrity check runs before
  // the steps open the settings store.
  start_setup_logging(shell, options);
  check_settings_integrity();
  log::info(kAppSetupLog, "🚀 ===== Calyvane Application Setup Started =====");
  log::infof(kAppSetupLog, "📦 Version: {}", CALYVANE_APP_VERSION);
  log::infof(kAppSetupLog, "🖥️  Platform: {}", platform_name());
  log::infof(kAppSetupLog, "🏗️  Architecture: {}", architecture_name());
  services->init_wallpaper_host(shell);

  step1_settings_ui(shell, *services);

  log::info(kAppSetupLog, "🔄 [Step 2/7] Performing crash recovery check...");
  // Wallpapers are restored from the settings before step 6 saves those on the desktop; in the
  // other order, what a crash left behind could be saved as the user's own. The clock is passed in
  // as a function.
  run_recovery_step({[services] { return services->restore_wallpapers_from_settings(); },
                     [services] { return services->partial_restore_pending(); }, unix_time_ms});

  init_shared_state(shell, *services);
  // A mode switch brings the wallpaper hosts in line with the new mode
  // through one supervision pass.
  commands::set_host_reconcile_hook([services](shell::Shell& s) {
    // The supervision pass runs first, as the argument, and its outcome is what emit_host_failed
    // receives.
    services->emit_host_failed(s, services->reconcile_hosts(s));
  });
  // The only step whose error is returned. Steps 5 to 7 do not run then, so neither the wallpaper
  // hosts nor the display monitor is started.
  CALYVANE_TRY_VOID(step4_tray(shell, services));
  step5_main_window(shell, *services);
  step6_wallpaper(shell, services);
  step7_services(shell, *services);
  return {};
}

}  // namespace calyvane
