// Hosts as long-lived children of the process runner: each runs in a process
// group of its own under the runner's guard, which ends the group when the
// application dies, so no host outlives it.
#include <fmt/format.h>

#include "platform/process.hpp"
#include "wallpaper/host_supervisor.hpp"

namespace calyvane::wallpaper {

namespace {

class RunnerHostProcess final : public HostProcess {
 public:
  explicit RunnerHostProcess(platform::ChildProcess child) : child_(std::move(child)) {}

  std::uint32_t pid() const override { return static_cast<std::uint32_t>(child_.pid()); }
  bool ended() override { return seen(child_.try_wait()); }
  void kill() override { child_.kill_group(); }
  bool wait(std::chrono::milliseconds limit) override { return seen(child_.wait(limit)); }
  std::optional<platform::ExitStatus> exit_status() const override { return status_; }

 private:
  bool seen(std::optional<platform::ExitStatus> status) {
    if (status && !status_) status_ = status;
    return status.has_value();
  }

  platform::ChildProcess child_;
  std::optional<platform::ExitStatus> status_;
};

class RunnerHostLauncher final : public HostLauncher {
 public:
  std::expected<std::unique_ptr<HostProcess>, std::string> spawn(const std::filesystem::path& program,
                                                                 const std::vector<std::string>& args) override {
    platform::ProcessSpec spec;
    spec.program = program;
    spec.args = args;
    auto child = platform::start_process(spec);
    if (!child) return std::unexpected(fmt::format("spawn failed: {}", child.error().message));
    return std::make_unique<RunnerHostProcess>(std::move(*child));
  }
};

}  // namespace

std::shared_ptr<HostLauncher> make_process_host_launcher() { return std::make_shared<RunnerHostLauncher>(); }

}  // namespace calyvane::wallpaper
