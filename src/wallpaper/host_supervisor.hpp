#pragma once
// The host supervisor: keeps exactly the wallpaper host processes that the
// current monitors, the application mode and the monitor mode call for.
//
// Everything goes through one pass (reconcile) run under one lock: it works
// out the wanted host areas, ends the hosts no longer wanted, notices hosts
// that died, and starts the missing ones behind a crash-loop guard with
// exponential back-off, giving up after repeated fast deaths. Callers change
// a flag and run a pass; the watchdog runs one every 3 s.
//
// The supervisor never talks to a host: it starts it with a command line and
// ends it by ending its process. Hosts are started through the process
// runner's long-lived children, which die with the application however it
// ends (the runner's guard plays the part of a kill-on-close job).
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/changed_file.hpp"
#include "platform/clock.hpp"
#include "platform/process.hpp"
#include "desktop/monitor_rect.hpp"

namespace calyvane {
class SettingsStore;
}
namespace calyvane::shell {
class Shell;
}
namespace calyvane::win {
class WinDesktop;
}

namespace calyvane::wallpaper {

inline constexpr std::string_view kSupervisorTarget = "WALLPAPER_HOST";
inline constexpr std::string_view kHostFailedEvent = "wallpaper-host-failed";
// A host that ends within this time of its start died fast.
inline constexpr std::chrono::seconds kFastDeathLimit{60};
// Respawning is given up once the fast deaths in a row pass this number.
inline constexpr std::uint32_t kMaxFastDeaths = 4;
inline constexpr std::chrono::seconds kBackoffBase{3};
inline constexpr std::chrono::seconds kBackoffCap{60};

enum class WallpaperMonitorMode { Span, Clone, Unique };

std::string_view monitor_mode_name(WallpaperMonitorMode mode);
// Both read from a settings store already opened (null: no store).
// `wallpaperMonitorMode`: "clone" and "unique" as such, anything else
// (absent, another text or type, no store) is span.
WallpaperMonitorMode read_monitor_mode(const SettingsStore* store);
// `appMode` is exactly "space" (absent, not a text, or no store count as
// space).
bool app_mode_is_space(const SettingsStore* store);

// "--rect=" and the four numbers, relative to the virtual screen's corner.
std::string rect_argument(const MonitorRect& r, std::int32_t vx, std::int32_t vy);

// The desktop's monitors as the supervisor needs them.
class HostDisplays {
 public:
  virtual ~HostDisplays() = default;
  virtual MonitorRect virtual_screen() = 0;
  // Every monitor whose rectangle could be read, in enumeration order.
  virtual std::vector<MonitorRect> monitors() = 0;
  // The primary monitor's rectangle; none when it cannot be had.
  virtual std::optional<MonitorRect> primary() = 0;
  // The virtual screen and the monitors together, for a caller that needs
  // both (the watchdog, every few seconds): a desktop that reads them from
  // one list reads it once.
  struct Layout {
    MonitorRect virtual_screen;
    std::vector<MonitorRect> monitors;
  };
  virtual Layout layout() { return {virtual_screen(), monitors()}; }
};

// The Windows desktop (the simulation in tests).
std::shared_ptr<HostDisplays> make_win_host_displays(win::WinDesktop& desktop);
// The monitors the desktop adapter registered (platform/display_info).
std::shared_ptr<HostDisplays> make_registered_host_displays();

// One started host process.
class HostProcess {
 public:
  virtual ~HostProcess() = default;
  virtual std::uint32_t pid() const = 0;
  // Polls without waiting: true once it has ended, or when it cannot be polled.
  virtual bool ended() = 0;
  // Ends it (errors ignored); answers at once.
  virtual void kill() = 0;
  // Waits up to `limit` for it to be gone; true when it is.
  virtual bool wait(std::chrono::milliseconds limit) = 0;
  // How it ended, once `ended` or `wait` saw it end (none while it runs, or
  // where its end cannot be read).
  virtual std::optional<platform::ExitStatus> exit_status() const { return std::nullopt; }
  // kill, then a bounded wait (a host that cannot be waited for is left to
  // the process runner, which reaps it when its handle goes).
  void terminate() {
    kill();
    (void)wait(kTerminateWait);
  }
  static constexpr std::chrono::milliseconds kTerminateWait{2000};
};

class HostLauncher {
 public:
  virtual ~HostLauncher() = default;
  // The error is the failure text ("spawn failed: ..." and the like).
  virtual std::expected<std::unique_ptr<HostProcess>, std::string> spawn(const std::filesystem::path& program,
                                                                         const std::vector<std::string>& args) = 0;
};

// Hosts as children of the process runner (own process group, ended with
// the application).
std::shared_ptr<HostLauncher> make_process_host_launcher();

struct SupervisorEnv {
  std::shared_ptr<HostDisplays> displays;
  std::shared_ptr<HostLauncher> launcher;
  Clock* clock = &steady_clock();
  // Nanoseconds since the Unix epoch, for the time seed.
  std::function<std::uint64_t()> unix_nanos;
  // The running executable; none when it cannot be determined.
  std::function<std::optional<std::filesystem::path>()> executable;
  // The application's resource folder, where the page folder is looked for.
  std::function<std::optional<std::filesystem::path>()> resource_dir;
  // Whether the desktop the hosts go into is there yet (the start waits a
  // little for it); unset: some monitor is known.
  std::function<bool()> desktop_ready;
};

// What a pass reports for the give-up event.
struct HostPassResult {
  bool gave_up_now = false;
  std::uint32_t attempts = 0;
};

struct HostSnapshot {
  struct Host {
    std::uint32_t pid = 0;
    std::string rect;
  };
  std::vector<Host> hosts;
  std::string seed;
  std::optional<Clock::TimePoint> backoff_until;
  std::uint32_t fast_deaths = 0;
  bool enabled = false;
  bool gave_up = false;
  bool unloaded = false;
  bool rects_missing = false;
};

class WallpaperHost {
 public:
  static constexpr std::string_view kManagedStateName = "WallpaperHost";

  explicit WallpaperHost(SupervisorEnv env);
  ~WallpaperHost();
  WallpaperHost(const WallpaperHost&) = delete;
  WallpaperHost& operator=(const WallpaperHost&) = delete;

  // One pass under the lock (the watchdog, a display change, a mode switch).
  HostPassResult reconcile_now();
  // Host mode on, crash-loop guard reset, then a pass.
  HostPassResult start_hosts();
  // Host mode off: a pass that ends every host.
  HostPassResult stop_hosts();
  // Hosts unloaded while an application covers the desktop, or back; coming
  // back resets the crash-loop guard.
  HostPassResult set_unloaded(bool unloaded);
  bool host_mode_active();
  bool desktop_ready();
  // Ends every host within about `limit` and keeps them ended (host mode off).
  void stop_all(std::chrono::milliseconds limit = std::chrono::seconds(3));

  HostSnapshot snapshot();

 private:
  struct Child {
    std::unique_ptr<HostProcess> process;
    std::string rect;
    Clock::TimePoint spawned_at;
  };

  HostPassResult reconcile_locked();
  std::vector<std::string> wanted_rects(WallpaperMonitorMode mode);
  void refresh_seed(const std::optional<std::filesystem::path>& settings_path);
  // `deaths`: how each host that died young this pass ended, in words.
  HostPassResult apply_backoff(bool reset, const std::vector<std::string>& deaths, Clock::TimePoint now);
  std::optional<std::string> spawn_one(const std::string& rect, const std::optional<std::string>& salt);
  void kill_all();

  SupervisorEnv env_;
  std::mutex mu_;
  std::vector<Child> hosts_;
  std::string seed_;
  std::optional<Clock::TimePoint> backoff_until_;
  std::size_t last_rect_count_ = 0;
  std::uint32_t fast_deaths_ = 0;
  bool enabled_ = false;
  bool gave_up_ = false;
  bool rects_missing_ = false;
  bool unloaded_ = false;
  std::optional<WallpaperMonitorMode> last_mode_;
  // The settings file as the seed refresh last read it: a pass re-reads and
  // re-parses it only when it has changed since.
  platform::ChangedFileReader settings_file_;
};

// Sends "wallpaper-host-failed" with {attempts} when the pass gave up just
// now; call it after the pass's lock is released.
void emit_host_failed(shell::Shell& shell, const HostPassResult& result);

// The page folder hosts are pointed at: the first of resource/_up_/dist,
// resource/dist and resource itself that holds "wallpaper.html".
std::optional<std::filesystem::path> find_wallpaper_dist(const std::filesystem::path& resource_dir);

}  // namespace calyvane::wallpaper
