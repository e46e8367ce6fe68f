// The process plug-in: ending the application with a code, through the run
// events like every other exit request.
#include <fmt/format.h>

#include "platform/shell/desktop_shell.hpp"
#include "platform/shell/shell.hpp"

namespace calyvane::shell {

namespace {

class ProcessPlugin final : public ShellPlugin {
 public:
  std::string_view name() const override { return "process"; }
  void handle(Shell& shell, PluginCall call) override {
    if (call.command == "exit") {
      const auto& code = call.args.contains("code") ? call.args["code"] : nlohmann::json(0);
      if (!code.is_number_integer()) {
        call.reply.send(CommandAnswer::failure_text("invalid args for exit: code must be an integer"));
        return;
      }
      call.reply.ok(nullptr);
      shell.exit(code.get<int>());
      return;
    }
    call.reply.send(CommandAnswer::failure_text(fmt::format("unknown process command {}", call.command)));
  }
};

}  // namespace

std::shared_ptr<ShellPlugin> make_process_plugin() { return std::make_shared<ProcessPlugin>(); }

}  // namespace calyvane::shell
