#include "platform/file_browser.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <thread>

extern char** environ;

namespace calyvane::platform {

Result<void> open_in_explorer(std::string_view path) {
  // xdg-open hands the path to the desktop's file browser.
  std::string program = "xdg-open";
  std::string arg(path);
  char* argv[] = {program.data(), arg.data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ);
  if (rc != 0) return fail(AppError::from_io(std::error_code(rc, std::generic_category())));
  // Reap the child whenever it ends; its status is never read.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace calyvane::platform
