// Entry point: the start-up guard, then the choice of role. Nothing else
// exists yet at this point: no logging, no panic hook, no shell.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/linux/terminal_signals.hpp"
#include "platform/gtk/webkit_env.hpp"
#include "startup/role.hpp"
#include "startup/startup_guard.hpp"

int main(int argc, char** argv) {
  // While the process is still one thread: the environment is not safe to
  // change once others may read it.
  calyvane::platform::settle_webkit_environment();
  if (auto refusal = calyvane::check_startup_guard()) {
    std::string text = std::string(calyvane::kGuardRefusalHeading) + "\n" + *refusal + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
    return calyvane::kGuardExitCode;
  }
  std::vector<std::string> args(argv, argv + argc);
  if (calyvane::choose_role(args) == calyvane::Role::WallpaperHost) {
    calyvane::run_wallpaper_host(args);
    return 0;
  }
  // Before the first thread: every thread and web process inherits it.
  calyvane::platform::hold_terminal_signals();
  return calyvane::run_application(args);
}
