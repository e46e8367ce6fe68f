#pragma once
// One running application per data folder: a lock file held for the life of
// the process and a Unix socket beside it. A second launch finds the lock
// taken, connects to the socket to ask the first process to show itself, and
// ends before anything of its own starts. The first also holds the
// command-line tool's lock (kCommandLineLockFileName) for its whole run.
#include <string_view>

#include "platform/shell/desktop_shell.hpp"
#include "platform/shell/plugin.hpp"

namespace calyvane::shell {

class SingleInstancePlugin final : public ShellPlugin {
 public:
  enum class Claim { First, HandedOver };

  static constexpr std::string_view kLockFileName = "calyvane.lock";
  static constexpr std::string_view kSocketName = "calyvane.sock";

  explicit SingleInstancePlugin(SingleInstanceOptions options) : options_(std::move(options)) {}
  ~SingleInstancePlugin() override;

  std::string_view name() const override { return "single-instance"; }
  void handle(Shell& shell, PluginCall call) override;

  // Main thread, before the display is opened.
  Claim claim(Shell& shell);

 private:
  static int on_connection(int fd, unsigned condition, void* self);

  SingleInstanceOptions options_;
  Shell* shell_ = nullptr;
  int lock_fd_ = -1;
  int tools_fd_ = -1;  // kCommandLineLockFileName, held exclusively
  int listen_fd_ = -1;
  unsigned watch_ = 0;
};

}  // namespace calyvane::shell
