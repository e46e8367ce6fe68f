#pragma once
// The table of the application's own commands: the single command handler
// the application attaches to the shell. It recognises a command by its exact
// name, checks the entry's managed state, reads the arguments, runs the
// handler (sync: on the calling thread before dispatch returns; task: on the
// "tasks" pool) and answers exactly once, with the handler's result or, for
// a handler that deferred it, later. Nothing a handler throws crosses it: a
// throw becomes the call's error answer.
#include <functional>
#include <map>
#include <span>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/command_args.hpp"
#include "core/error.hpp"
#include "platform/shell/command_call.hpp"

namespace calyvane::shell {
class Shell;
}

namespace calyvane::app {

enum class RunMode { Sync, Task };

struct CommandContext {
  shell::Shell& shell;
  const CommandArgs& args;
  std::string_view command;
  const shell::Reply* reply = nullptr;  // the call's answer channel
  bool deferred = false;

  // For a handler that answers later, once work it handed on (to a timer, a
  // pool) has ended: it returns at once, its own result is then ignored, and
  // the call is answered when the returned completion is called, or with an
  // error should the completion be dropped uncalled.
  std::function<void(Result<nlohmann::json>)> defer();
};

using CommandFn = Result<nlohmann::json> (*)(CommandContext& ctx);

struct CommandEntry {
  std::string_view name;
  std::vector<ArgSpec> args;
  RunMode run = RunMode::Sync;
  std::vector<std::string_view> states;  // managed state names (managed_state_names.hpp)
  CommandFn handler = nullptr;           // null while the command is unbuilt
};

class CommandTable {
 public:
  explicit CommandTable(std::vector<CommandEntry> entries);

  const std::vector<CommandEntry>& entries() const { return entries_; }
  const CommandEntry* find(std::string_view name) const;

  // The shell's command handler: false (call untouched) when the name is not
  // one of the table's.
  bool dispatch(shell::Shell& shell, shell::CommandCall& call) const;

 private:
  std::vector<CommandEntry> entries_;
  std::map<std::string_view, const CommandEntry*, std::less<>> by_name_;
};

// The application's table: all commands the pages may call.
const CommandTable& application_command_table();

// The handler to give the shell builder.
bool dispatch_command(shell::Shell& shell, shell::CommandCall& call);

// Records read from command arguments.
extern const RecordType kVideoSettingsRecord;
extern const RecordType kLastVideoInfoRecord;
extern const RecordType kLogFilterRecord;

}  // namespace calyvane::app
