#pragma once
// Routes every command call a page makes, the same for every adapter:
// "plugin:<name>|<command>" calls go to the plug-in after the calling
// window's grant is checked; every other name goes to the application's
// command handler, and a name it does not take is answered as unknown.
// Whatever a handler or plug-in throws becomes the call's error answer.
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <string_view>

#include "core/json_limits.hpp"
#include "platform/shell/builder.hpp"
#include "platform/shell/command_call.hpp"
#include "platform/shell/permissions.hpp"
#include "platform/shell/plugin.hpp"

namespace calyvane::shell {

class Shell;

class CommandRouter {
 public:
  CommandRouter(PermissionTable permissions, CommandHandler app_commands);

  // Adds a plug-in under its call name; the first one under a name stays.
  void add_plugin(std::shared_ptr<ShellPlugin> plugin);
  std::shared_ptr<ShellPlugin> plugin(std::string_view name) const;

  void route(Shell& shell, CommandCall call) const;

  static std::string unknown_command_text(std::string_view name);
  // The argument error for arguments beyond the limits of core/json_limits
  // (per argument: "invalid args `<key>` for command `<name>`: the value
  // nests deeper than 32 levels"), or none.
  static std::optional<std::string> argument_limit_error(std::string_view name, const nlohmann::json& args);
  static JsonLimits arg_limits() { return JsonLimits{}; }
  static std::string denied_text(std::string_view name, std::string_view window_label);

 private:
  PermissionTable permissions_;
  CommandHandler app_commands_;
  std::map<std::string, std::shared_ptr<ShellPlugin>, std::less<>> plugins_;
};

}  // namespace calyvane::shell
