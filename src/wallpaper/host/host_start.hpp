#pragma once
// The wallpaper host's start, in its fixed order, and its end: the log
// banner, the command line, the page source, the window behind the desktop
// icons, the web view, the watches and timers, the message loop. The
// desktop-specific steps go through HostPlatform (the Windows desktop, its
// simulation, or the Linux desktop window).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/known_folders.hpp"
#include "wallpaper/host/host_log.hpp"
#include "wallpaper/host/host_ports.hpp"
#include "wallpaper/host/host_session.hpp"
#include "wallpaper/host/page_source.hpp"
#include "desktop/monitor_rect.hpp"

namespace calyvane::wallpaper {

inline constexpr std::string_view kHostBanner =
    "──────── wallpaper-host start (raised-desktop M0) ────────";

struct WebViewFailure {
  std::string what;   // "WebView2 composition" or "WebView2 windowed"
  std::string error;
  bool no_device = false;  // the graphics device came back empty
};

class HostPlatform {
 public:
  virtual ~HostPlatform() = default;
  // Steps 8 and 9: the window behind the desktop icons at `rect`. None when
  // it stands; otherwise the exit code (its FATAL line already logged).
  virtual std::optional<int> attach(HostLog& log, const HostRect& rect) = 0;
  // Step 10 and the hit probe of step 12.
  virtual void startup_diagnostics(HostLog&) {}
  virtual void hit_probe(HostLog&, const std::string& /*label*/) {}
  virtual MonitorRect virtual_screen() = 0;
  // Step 11: the web view showing the page, wired to the session.
  virtual std::expected<HostPage*, WebViewFailure> create_web_view(HostLog& log, const PageSource& source,
                                                                   bool windowed, HostSession& session) = 0;
  // Step 15.
  virtual void register_taskbar_created() {}
  virtual HostDesktop& desktop() = 0;
  // Step 17: runs until the quit message; false when taking a message failed.
  virtual bool run_loop(HostSession& session) = 0;
};

struct HostRunDeps {
  const std::filesystem::path& logs_dir;
  HostFiles files;
  platform::EnvLookup env;
  Clock& clock;
  const log::Clock& wall_clock;
  std::uint32_t pid;
  ReachableProbe reachable;
};

// Runs a host to its end and answers its exit code. Fatal ends go through
// HostDesktop::exit_process first (a real host never returns from it).
int run_host(const std::vector<std::string>& args, const HostRunDeps& deps, HostPlatform& platform);

// scene.interactive from the settings file: only a boolean false turns the
// gestures off.
bool read_scene_interactive(const std::optional<std::string>& settings_path);

}  // namespace calyvane::wallpaper
