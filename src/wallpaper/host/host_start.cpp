/*
 * Carries one host process from its command line to its exit code. The arguments become a
 * rectangle and HostOptions, these select a PageSource, and the platform then attaches a window,
 * shows the page in it and runs the message loop around a HostSession. The session borrows the
 * log, clocks and desktop, so it lives inside run_host and ends with it. Failures before the loop
 * leave early, each with its own log line and exit code.
 */
#include "wallpaper/host/host_start.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/files.hpp"
#include "wallpaper/host/host_exit.hpp"

namespace calyvane::wallpaper {

// Falls back to true at each step that fails: no path, unreadable file, malformed JSON, missing
// key or wrong type. A string "false" therefore keeps gestures on. HostSession::settings_tick
// later reads the same key with the same default, so keep the two in step.
bool read_scene_interactive(const std::optional<std::string>& settings_path) {
  if (!settings_path) return true;
  auto text = platform::read_whole_file(*settings_path);
  if (!text) return true;
  // With exceptions turned off, bad JSON yields a discarded value, which the is_object test below
  // rejects.
  auto root = nlohmann::json::parse(*text, nullptr, false);
  if (!root.is_object()) return true;
  auto scene = root.find("scene");
  if (scene == root.end() || !scene->is_object()) return true;
  auto v = scene->find("interactive");
  return !(v != scene->end() && v->is_boolean() && !v->get<bool>());
}

int run_host(const std::vector<std::string>& args, const HostRunDeps& deps, HostPlatform& platform) {
  // Rolled before HostLog is constructed, so the banner and everything after it land in the file
  // that remains.
  roll_log_file(deps.logs_dir / kHostLogName, kHostLogLimit);
  HostLog log(deps.logs_dir, deps.pid, deps.wall_clock);
  log.write(kHostBanner);
  log.write(fmt::format("args: {}", debug_list(args)));

  auto rect = parse_rect_arg(args);
  if (!rect) {
    log.write("FATAL: missing/invalid --rect=cx,cy,cw,ch; exiting");
    return kHostExitNormal;
  }
  const HostOptions options = parse_host_options(args, *rect);
  const bool windowed = env_flag("CALYVANE_WV2_WINDOWED", deps.env);
  if (options.wallpaper_url && !loopback_authority(*options.wallpaper_url)) {
    log.write(fmt::format("wallpaper-url refused (only a loopback development server may replace the page): {}",
                          *options.wallpaper_url));
  }

  const PageSource source = choose_page_source(options, read_scene_quality(options.settings_path), deps.reachable);
  log.write(fmt::format("wallpaper source: {} nav_url={} map_folder={}", source.kind, source.url,
                        debug_optional(source.map_folder)));
  log.write(fmt::format("wv2 mode: webview2={} windowed={} settings={}", options.webview2, windowed,
                        options.settings_path.value_or("none")));

  if (auto code = platform.attach(log, *rect)) {
    // A normal exit code is simply returned; other codes go through exit_process first, and the
    // return covers a desktop whose exit_process comes back.
    if (*code != kHostExitNormal) platform.desktop().exit_process(*code);
    return *code;
  }
  platform.startup_diagnostics(log);

  const MonitorRect screen = platform.virtual_screen();
  // Moves the rectangle by the virtual screen's origin: with the origin at -1920,0, a rect at 0,0
  // becomes an area at -1920,0. Width and height stay as given.
  const HostArea area{rect->x + screen.x, rect->y + screen.y, rect->width, rect->height};
  HostSession session({log, deps.clock, deps.wall_clock, platform.desktop(), deps.files,
                       env_flag("CALYVANE_HOST_DIAG", deps.env)},
                      options, area);

  // Stays null when the web view is switched off; the host then runs without page watches.
  HostPage* page = nullptr;
  if (options.webview2) {
    auto created = platform.create_web_view(log, source, windowed, session);
    if (!created) {
      const auto& f = created.error();
      if (f.no_device) {
        log.write(fmt::format("FATAL: D3D init returned S_OK but D3D11 device is null (broken driver / RDP?); "
                              "exiting {} so the supervisor respawns",
                              kHostExitNoDevice));
        platform.desktop().exit_process(kHostExitNoDevice);
        return kHostExitNoDevice;
      }
      log.write(fmt::format("FATAL: {} setup failed: {}; exiting {} so the supervisor respawns (a host with no "
                            "content is an invisible wallpaper it cannot detect)",
                            f.what, f.error, kHostExitSetupFailed));
      platform.desktop().exit_process(kHostExitSetupFailed);
      return kHostExitSetupFailed;
    }
    page = *created;
  }
  platform.hit_probe(log, "after-setup");
  platform.desktop().dump_zorder();
  platform.desktop().tame_browser_windows();

  // Armed only once the page exists and before the timers start, because the timer handlers return
  // at once while their armed flags are off.
  if (page) session.arm_page_watches(*page, read_scene_interactive(options.settings_path));
  platform.register_taskbar_created();
  session.start_timers();

  if (!platform.run_loop(session)) log.write("GetMessageW error (-1); exiting message loop");
  log.write("message loop ended; exiting");
  return kHostExitNormal;
}

}  // namespace calyvane::wallpaper
