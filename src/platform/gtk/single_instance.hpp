#pragma once
// One running application per data folder: a lock file held for the life of
// the process and a Unix socket beside it. A second launch finds the lock
// taken, connects to the socket to ask the first process to show itself, and
// ends before anything of its own starts.
//
// The first also takes the data folder from calyvane-cli tools for its whole
// run (platform/tool_lock.hpp): it waits at most kToolWaitLimit for the tools
// still running, refusing new ones meanwhile, and answers second launches
// with what it waits for. Past the limit it tells the user which processes
// hold the folder and ends: running beside them would write over what they
// save. A lock file that cannot be used at all is told too, and the
// application runs on: tools refuse the folder then.
#include <chrono>
#include <string>
#include <string_view>

#include "platform/files.hpp"
#include "platform/shell/desktop_shell.hpp"
#include "platform/shell/plugin.hpp"

namespace calyvane::shell {

class SingleInstancePlugin final : public ShellPlugin {
 public:
  // Refused: tools still held the data folder when the wait's limit passed.
  enum class Claim { First, HandedOver, Refused };

  static constexpr std::string_view kLockFileName = "calyvane.lock";
  static constexpr std::string_view kSocketName = "calyvane.sock";
  // A tool's command takes well under a second; one still running after
  // this is stopped, hung or busy with a long download.
  static constexpr std::chrono::seconds kToolWaitLimit{10};

  explicit SingleInstancePlugin(SingleInstanceOptions options) : options_(std::move(options)) {}
  ~SingleInstancePlugin() override;

  std::string_view name() const override { return "single-instance"; }
  void handle(Shell& shell, PluginCall call) override;

  // Main thread, before the display is opened.
  Claim claim(Shell& shell);

 private:
  static int on_connection(int fd, unsigned condition, void* self);
  void serve_second_launch();
  void listen_for_second_launches();
  void wait_a_moment(std::chrono::milliseconds most);
  std::string folder_holders() const;
  void after_start();
  // Shows a notification on a thread of its own and waits at most `most`
  // for it; the text goes to the log as well.
  void tell_user(const std::string& title, const std::string& body, std::chrono::milliseconds most);

  SingleInstanceOptions options_;
  Shell* shell_ = nullptr;
  int lock_fd_ = -1;
  platform::InterProcessLock tools_lock_;  // held exclusively for the run
  int listen_fd_ = -1;
  unsigned watch_ = 0;
  unsigned handover_idle_ = 0;  // a second launch waits to be served
  bool said_waiting_ = false;
  bool told_waiting_ = false;
  // A second launch came while tools held the start up: show the window
  // once started, as its hand-over asked.
  bool show_when_started_ = false;
  std::string unusable_lock_notice_;  // told once the application runs
};

}  // namespace calyvane::shell
