// The application role: the crash handler, the shell with its plug-ins in
// their fixed order, the command table, setup and the run events, the
// generated context built on a thread with a large stack, then the event
// loop on the main thread until the application exits.
//
// Only the `calyvane` executable links this file: it needs the platform's
// desktop shell.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include <fmt/format.h>

#include "app/command_table.hpp"
#include "assets/asset_response.hpp"
#include "assets/embedded_assets.hpp"
#include "commands/system.hpp"
#include "manifest/app_manifest.hpp"
#include "manifest/asset_scope.hpp"
#include "manifest/default_window_icon.hpp"
#include "manifest/permissions.hpp"
#include "events/run_events.hpp"
#include "platform/big_stack_thread.hpp"
#include "platform/display_info.hpp"
#include "platform/desktop_attach.hpp"
#include "platform/desktop_player_windows.hpp"
#include "platform/desktop_wallpaper.hpp"
#include "platform/foreground_events.hpp"
#include "platform/notifications.hpp"
#include "platform/display_info.hpp"
#include "platform/program_lookup.hpp"
#include "platform/shell/desktop_shell.hpp"
#include "logging/log.hpp"
#include "services/display_monitor.hpp"
#include "services/json_writer.hpp"
#include "settings/settings_store.hpp"
#include "startup/app_setup.hpp"
#include "platform/data_dirs.hpp"
#include "startup/panic_handler.hpp"
#include "startup/role.hpp"
#include "tray/tray_menu.hpp"
#include "wallpaper/host_supervisor.hpp"
#include "wallpaper/plugin/wallpaper_plugin.hpp"

namespace calyvane {

namespace {

constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;

// The generated context: the configuration's identity and the windows it
// creates before setup.
shell::AppContext build_app_context() {
  const auto& m = manifest::app_manifest();
  shell::AppContext context;
  context.product_name = m.product_name;
  context.version = m.version;
  for (const auto& w : m.windows) {
    shell::WindowOptions o;
    o.label = w.label;
    o.page = w.url.starts_with("/") ? w.url : "/" + w.url;
    o.title = w.title;
    o.size = {w.width, w.height};
    o.visible = w.visible;
    o.decorations = w.decorations;
    o.focus = w.visible;
    context.windows.push_back(std::move(o));
  }
  const auto icon = manifest::default_window_icon_rgba();
  context.window_icon = {manifest::kDefaultWindowIconSize, manifest::kDefaultWindowIconSize,
                         std::vector<std::uint8_t>(icon.begin(), icon.end())};
  // The pages come from the embedded table when the program carries a built
  // front end; local files from within the manifest's asset scope, read
  // afresh for each request.
  if (!assets::embedded_assets().empty()) {
    context.pages.app_page = [](std::string_view path) {
      auto served = assets::serve_embedded_asset(path);
      return shell::PageAnswer{served.status, std::move(served.mime_type), std::move(served.body),
                               std::move(served.content_security_policy)};
    };
  }
  context.pages.asset_protocol = m.asset_protocol_enabled;
  context.pages.asset_scope_allows = [](const std::filesystem::path& file) {
    return manifest::AssetScope::from_manifest(manifest::user_asset_roots()).allows(file);
  };
  return context;
}

void add_plugin(shell::ShellBuilder& builder, shell::PluginSlot slot, std::shared_ptr<shell::ShellPlugin> plugin) {
  if (auto r = builder.plugin(slot, std::move(plugin)); !r) panic(r.error().text());
}

}  // namespace

int run_application(const std::vector<std::string>&) {
  install_crash_handler();
  auto services = std::make_shared<SetupServices>();
  services->player_windows = [](shell::Shell& shell) {
    return platform::make_desktop_player_windows([&shell]() -> std::optional<win::Rect> {
      auto m = shell.primary_monitor();
      if (!m || !*m) return std::nullopt;
      const auto& mon = **m;
      return win::Rect{mon.position.x, mon.position.y, static_cast<std::int32_t>(mon.position.x + mon.size.width),
                       static_cast<std::int32_t>(mon.position.y + mon.size.height)};
    });
  };

  // Hosts are this executable in its host role, one per area the desktop's
  // monitors call for, children of the process runner.
  services->wallpaper_host = [](shell::Shell&) {
    wallpaper::SupervisorEnv env;
    env.displays = wallpaper::make_registered_host_displays();
    env.launcher = wallpaper::make_process_host_launcher();
    env.executable = [] { return platform::running_executable_path(); };
    env.resource_dir = []() -> std::optional<std::filesystem::path> {
      auto exe = platform::running_executable_path();
      if (!exe || !exe->has_parent_path()) return std::nullopt;
      return exe->parent_path();
    };
    return std::make_shared<wallpaper::WallpaperHost>(std::move(env));
  };

  // Each monitor's own wallpaper: the session's desktop background.
  services->desktop_wallpaper = [] {
    return platform::gsettings_desktop_wallpaper([] {
      const auto b = platform::display_bounds(platform::display_monitors());
      return win::Rect{b.x, b.y, b.x + b.w, b.y + b.h};
    });
  };

  // Another application's fullscreen window as the X server reports it,
  // watched through its active-window, fullscreen-state and stacking changes.
  // The desktop's opaque icon window over the video pauses it as a covered
  // monitor does.
  services->fullscreen_detect = [] {
    if (platform::x11_active_window_fullscreen()) {
      return wallpaper::FullscreenAnswer{true, wallpaper::FullscreenKind::FullscreenApp};
    }
    if (platform::x11_player_hidden_by_icons()) {
      return wallpaper::FullscreenAnswer{true, wallpaper::FullscreenKind::DesktopCovered};
    }
    return wallpaper::FullscreenAnswer{};
  };
  services->foreground_events = [] { return platform::x11_foreground_events(); };

  services->display_monitor = true;
  // Where the tray icon's own double click never arrives, the tray menu
  // opens the expanded settings window.
  tray::set_settings_window_item(!shell::desktop_tray_reports_icon_clicks());

  shell::ShellBuilder builder;
  auto data = app_data_dir();
  add_plugin(builder, shell::PluginSlot::SingleInstance,
             shell::make_single_instance_plugin(
                 {data ? *data : local_data_dir(), [services](shell::Shell& s) { services->on_second_instance(s); },
                  [](const std::string& title, const std::string& body) {
                    return platform::show_notification(std::string(kAppIdentifier), title, body);
                  }}));
  // The desktop-wallpaper plug-in: with an X server its windows go into
  // desktop-level windows there; without one its window commands answer
  // that the platform does not support them.
  wallpaper::WallpaperDeps wallpaper_deps;
  wallpaper_deps.other_desktop = platform::make_x11_desktop_attach();
  wallpaper_deps.handle_of = [](shell::ShellWindow& w) -> std::optional<win::Hwnd> {
    auto native = w.native_handle();
    if (!native) return std::nullopt;
    return platform::x11_window_of(*native);
  };
  auto wallpaper_plugin = std::make_shared<wallpaper::WallpaperPlugin>(std::move(wallpaper_deps), nullptr);
  add_plugin(builder, shell::PluginSlot::DesktopWallpaper, wallpaper_plugin);
  // The store and updater plug-ins come with their subsystems; their slots
  // stay empty until then.
  add_plugin(builder, shell::PluginSlot::Dialog, shell::make_dialog_plugin());
  add_plugin(builder, shell::PluginSlot::Opener, shell::make_opener_plugin({manifest::scope_allows_url, manifest::scope_allows_path}));
  add_plugin(builder, shell::PluginSlot::Process, shell::make_process_plugin());
  add_plugin(builder, shell::PluginSlot::WindowPositioner, shell::make_window_positioner_plugin());
  add_plugin(builder, shell::PluginSlot::Autostart, shell::make_autostart_plugin());
  builder.permissions(manifest::app_permission_table());
  builder.invoke_handler(app::dispatch_command);
  builder.setup([services, wallpaper_plugin](shell::Shell& s) {
    wallpaper_plugin->setup(s);
    return run_setup(s, services);
  });
  // A termination request from outside ends the application as the tray's
  // Quit does: wallpapers back, clean end recorded, settings flushed.
  builder.on_termination([](shell::Shell& s) {
    if (auto coordinator = s.state().try_get<commands::CleanupCoordinator>()) {
      commands::graceful_exit_on_signal(s, coordinator);
    } else {
      s.exit(0);
    }
  });
  // A destroyed window loses its plug-in flags and its re-attach entry.
  builder.on_run_event([inner = make_run_event_handler(), wallpaper_plugin](
                           shell::Shell& s, const shell::RunEvent& event, shell::RunEventControl& control) {
    if (const auto* we = std::get_if<shell::WindowEvent>(&event);
        we && std::holds_alternative<shell::Destroyed>(we->kind))
      wallpaper_plugin->state()->on_window_destroyed(we->label);
    inner(s, event, control);
  });

  std::optional<shell::AppContext> context;
  bool context_panicked = false;
  auto started = platform::run_on_thread_with_stack("calyvane-context", kContextStackSize, [&] {
    run_guarded("calyvane-context", [&] {
      try {
        context = build_app_context();
      } catch (...) {
        context_panicked = true;
        throw;
      }
    });
  });
  if (!started) panic("unable to create thread with 8MiB stack");
  if (context_panicked || !context) {
    std::fputs("the generated application context panicked while it was being created\n", stderr);
    return 101;
  }

  auto app = shell::build_desktop_shell(std::move(builder), std::move(*context));
  if (!app) {
    std::fputs(fmt::format("Fatal: failed to build {}: {}\n", shell::desktop_shell_name(), app.error().text()).c_str(),
               stderr);
    return 1;
  }
  // Reports about the machine (the diagnostics archive) list the desktop's
  // monitors while the application runs.
  platform::set_display_source((*app)->display_source());
  // Display, sleep and lock changes go to the display monitor once setup
  // started it (until then they are dropped).
  shell::DisplayWatchEvents watch;
  watch.displays_changed = [] { services::dispatch_display_event({services::DisplayEventKind::DisplayChanged}); };
  watch.sleep = [](bool suspending) {
    log::info(services::kDisplayTarget, suspending ? "System suspending (sleep)" : "System resumed from sleep");
    services::dispatch_display_event(
        {suspending ? services::DisplayEventKind::Suspend : services::DisplayEventKind::Resume});
  };
  watch.session = [](bool locked) {
    log::info(services::kDisplayTarget, locked ? "Session locked" : "Session unlocked");
    services::dispatch_display_event({services::DisplayEventKind::Session, locked});
  };
  (*app)->watch_displays(std::move(watch));
  const int code = (*app)->run();
  platform::set_display_source({});
  // Files still waiting in the JSON writer go to disk, and the last
  // settings saves' folder flushes are done; then end without waiting on the
  // toolkit's and the web engine's teardown.
  flush_json_writes(std::chrono::seconds(5));
  (void)SettingsStore::wait_for_folder_flushes(std::chrono::seconds(5));
  stop_setup_logging();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

}  // namespace calyvane
