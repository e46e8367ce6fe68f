/*
 * Checks a call's arguments, sends the call to a registered plug-in or to the application's
 * handler, and turns refusals and exceptions into error answers. The grant is checked before the
 * plug-in is looked up, so a window without one gets the same denial whether or not the plug-in
 * exists. The plug-in map has no lock, so plug-ins must not be added while calls are being routed.
 */
#include "platform/shell/command_router.hpp"

#include <fmt/format.h>

#include "core/json_limits.hpp"
#include "logging/log.hpp"

namespace calyvane::shell {

CommandRouter::CommandRouter(PermissionTable permissions, CommandHandler app_commands)
    : permissions_(std::move(permissions)), app_commands_(std::move(app_commands)) {}

void CommandRouter::add_plugin(std::shared_ptr<ShellPlugin> plugin) {
  if (!plugin) return;
  // The move is only a cast until try_emplace stores the pointer, so name() can still be read in
  // the same statement.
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

std::optional<std::string> CommandRouter::argument_limit_error(std::string_view name, const nlohmann::json& args) {
  if (args.is_object()) {
    // Each member is checked on its own first so that the error can name the argument at fault.
    for (auto it = args.begin(); it != args.end(); ++it) {
      if (auto why = json_limit_violation(it.value(), arg_limits())) {
        return fmt::format("invalid args `{}` for command `{}`: the value {}", it.key(), name, *why);
      }
    }
  }
  // The object as a whole (many members, or not an object at all).
  JsonLimits whole = arg_limits();
  // The enclosing object is one level itself: where a value may nest 32 levels, the whole may nest
  // 33, so a value that passed above does not fail here for its depth.
  whole.max_depth += 1;
  if (auto why = json_limit_violation(args, whole)) return fmt::format("invalid args for command `{}`: they {}", name, *why);
  return std::nullopt;
}

void CommandRouter::route(Shell& shell, CommandCall call) const {
  // Kept apart from the call, whose parts are moved out or handed to a handler by reference; the
  // fallback and the catch blocks still need both.
  Reply reply = call.reply;
  const std::string name = call.name;
  // Before anything copies the arguments: a value nested deep enough
  // overflows the stack of whatever copies or writes it.
  if (auto refused = argument_limit_error(name, call.args)) {
    log::warn("SHELL", "command arguments refused", {{"command", name}, {"reason", *refused}});
    reply.send(CommandAnswer::failure_text(std::move(*refused)));
    return;
  }
  try {
    // A name such as "plugin:window|" does not parse and goes to the application's handler like
    // any other.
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
      // The label has just been moved, so it is read from pc; call.name is still intact.
      if (const auto* scope = permissions_.scope(call.name, pc.window_label)) pc.scope = *scope;
      pc.reply = reply;
      target->handle(shell, std::move(pc));
      return;
    }
    // A handler that returns false has left the reply unanswered, so this answer is the first.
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
