#include "platform/shell/command_router.hpp"

#include <fmt/format.h>

#include "logging/log.hpp"

namespace calyvane::shell {

CommandRouter::CommandRouter(PermissionTable permissions, CommandHandler app_commands)
    : permissions_(std::move(permissions)), app_commands_(std::move(app_commands)) {}

void CommandRouter::add_plugin(std::shared_ptr<ShellPlugin> plugin) {
  if (!plugin) return;
  plugins_.try_emplace(std::string(plugin->name()), std::move(plugin));
}

std::shared_ptr<ShellPlugin> CommandRouter::plugin(std::string_view name) const {
  auto it = plugins_.find(name);
  return it == plugins_.end() ? nullptr : it->second;
}

std::string CommandRouter::unknown_command_text(std::string_view name) {
  return fmt::format("command {} not found", name);
}

std::string CommandRouter::denied_text(std::string_view name, std::string_view window_label) {
  return fmt::format("{} not allowed on window \"{}\"", name, window_label);
}

namespace {
// Turns whatever escaped a handler into the call's answer, unless the
// handler already answered before throwing.
void answer_exception(const Reply& reply, std::string_view name, std::string_view what) {
  log::error("SHELL", "command handler threw", {{"command", name}, {"error", what}});
  reply.send(CommandAnswer::failure_text(fmt::format("command {} failed: {}", name, what)));
}
}  // namespace

void CommandRouter::route(Shell& shell, CommandCall call) const {
  Reply reply = call.reply;
  const std::string name = call.name;
  try {
    if (auto plugin_name = parse_plugin_command(call.name)) {
      if (!permissions_.allows(call.name, call.window_label)) {
        reply.send(CommandAnswer::failure_text(denied_text(call.name, call.window_label)));
        return;
      }
      auto target = plugin(plugin_name->plugin);
      if (!target) {
        reply.send(CommandAnswer::failure_text(fmt::format("plugin {} not found", plugin_name->plugin)));
        return;
      }
      PluginCall pc;
      pc.command = std::move(plugin_name->command);
      pc.args = std::move(call.args);
      pc.window_label = std::move(call.window_label);
      if (const auto* scope = permissions_.scope(call.name, pc.window_label)) pc.scope = *scope;
      pc.reply = reply;
      target->handle(shell, std::move(pc));
      return;
    }
    if (!app_commands_ || !app_commands_(shell, call)) {
      reply.send(CommandAnswer::failure_text(unknown_command_text(name)));
    }
  } catch (const std::exception& e) {
    answer_exception(reply, name, e.what());
  } catch (...) {
    answer_exception(reply, name, "unknown exception");
  }
}

}  // namespace calyvane::shell
