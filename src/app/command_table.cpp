#include "app/command_table.hpp"

#include <exception>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "logging/log.hpp"
#include "platform/shell/shell.hpp"

namespace calyvane::app {

namespace {

using shell::CommandAnswer;

// The answer, or none when the handler deferred it.
std::optional<CommandAnswer> run_handler(shell::Shell& sh, const CommandEntry& entry, const nlohmann::json& raw_args,
                                         const shell::Reply& reply) {
  // Step 2: the managed state the entry names must exist. An entry without a
  // handler has no state to check.
  const bool unbuilt = entry.handler == nullptr;
  if (!unbuilt) {
    for (auto state : entry.states) {
      if (!sh.state().contains_named(state)) {
        return CommandAnswer::failure(shell::StateRegistry::missing_state_error(state));
      }
    }
  }
  // Step 3: the arguments, before the handler.
  auto args = read_command_args(entry.name, entry.args, raw_args);
  if (!args) return CommandAnswer::failure_text(std::move(args).error());
  if (unbuilt) return CommandAnswer::failure(AppError::coded("E_NOT_IMPLEMENTED", entry.name));
  CommandContext ctx{sh, *args, entry.name, &reply};
  auto result = entry.handler(ctx);
  if (ctx.deferred) return std::nullopt;
  if (!result) return CommandAnswer::failure(result.error());
  return CommandAnswer::success(std::move(*result));
}

// Runs one accepted call to its single answer, whatever the handler does.
void run_and_answer(shell::Shell& sh, const CommandEntry& entry, const nlohmann::json& raw_args,
                    const shell::Reply& reply) {
  std::string what;
  try {
    if (auto answer = run_handler(sh, entry, raw_args, reply)) reply.send(std::move(*answer));
    return;
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
    what = "unknown exception";
  }
  log::error("COMMANDS", "command handler threw", {{"command", entry.name}, {"error", what}});
  reply.send(CommandAnswer::failure_text(fmt::format("command {} failed: {}", entry.name, what)));
}

}  // namespace

std::function<void(Result<nlohmann::json>)> CommandContext::defer() {
  deferred = true;
  return [answer = *reply](Result<nlohmann::json> result) {
    answer.send(result ? CommandAnswer::success(std::move(*result)) : CommandAnswer::failure(result.error()));
  };
}

CommandTable::CommandTable(std::vector<CommandEntry> entries) : entries_(std::move(entries)) {
  for (const auto& e : entries_) by_name_.emplace(e.name, &e);
}

const CommandEntry* CommandTable::find(std::string_view name) const {
  auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : it->second;
}

bool CommandTable::dispatch(shell::Shell& sh, shell::CommandCall& call) const {
  const CommandEntry* entry = find(call.name);
  if (!entry) return false;
  if (entry->run == RunMode::Sync) {
    run_and_answer(sh, *entry, call.args, call.reply);
    return true;
  }
  // Task: steps 2 to 5 on the pool; dispatch returns at once. Should the
  // pool drop the job unrun, the reply answers on its own (see Reply).
  sh.pools().spawn(
      [&sh, entry, args = std::move(call.args), reply = call.reply] { run_and_answer(sh, *entry, args, reply); },
      std::string(entry->name));
  return true;
}

}  // namespace calyvane::app
