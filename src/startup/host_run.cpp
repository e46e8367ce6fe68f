// The wallpaper host's role body on this desktop: the host's start and
// logic (wallpaper/host) over the desktop window of the host surface port.

#include <cstdlib>
#include <exception>
#include <string>

#include <fmt/format.h>

#include "core/utf8.hpp"
#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "platform/host_surface.hpp"
#include "platform/tcp_probe.hpp"
#include "platform/data_dirs.hpp"
#include "startup/host_platform_linux.hpp"
#include "startup/panic_handler.hpp"
#include "startup/role.hpp"
#include "wallpaper/host/host_exit.hpp"
#include "wallpaper/host/host_start.hpp"

namespace calyvane {

namespace {

std::string version_tag() {
  std::string v = CALYVANE_APP_VERSION;
  for (char& c : v) {
    if (c == '.') c = '_';
  }
  return v;
}

wallpaper::HostLog* panic_log = nullptr;
std::terminate_handler previous_terminate = nullptr;

// A crash of the host: one FATAL PANIC line in the host log, then the
// previous handler ends the process.
void log_host_panic() {
  std::string payload(kNonStringPayload);
  if (auto e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      payload = ex.what();
    } catch (...) {
    }
  }
  if (panic_log) panic_log->write(fmt::format("FATAL PANIC at <unknown>: {}", payload));
  if (previous_terminate) previous_terminate();
  std::abort();
}

}  // namespace

int run_wallpaper_host(const std::vector<std::string>& args) {
  const auto local = local_data_dir();
  const auto logs = local / "logs";
  const auto pid = static_cast<std::uint32_t>(platform::current_process_id());
  static wallpaper::HostLog panic_sink(logs, pid, log::system_clock());
  panic_log = &panic_sink;
  previous_terminate = std::set_terminate(log_host_panic);

  wallpaper::HostRunDeps deps{
      logs,
      {local / "seed_thumbs", local / "freeze", pictures_dir(), version_tag()},
      platform::process_env,
      steady_clock(),
      log::system_clock(),
      pid,
      [](const std::string& authority) { return platform::tcp_reachable(authority, std::chrono::milliseconds(400)); },
  };
  LinuxHostPlatform platform(local);
  const int code = wallpaper::run_host(args, deps, platform);
  return code;
}

}  // namespace calyvane
