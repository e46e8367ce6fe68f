#pragma once
// What the application run assembles before any adapter exists: the plug-ins
// in their fixed order, the permission table for plug-in calls, the handler
// of the application's own commands, the setup routine and the run-event
// handler. An adapter is built from it.
#include <functional>
#include <memory>
#include <vector>

#include "core/error.hpp"
#include "platform/shell/command_call.hpp"
#include "platform/shell/permissions.hpp"
#include "platform/shell/plugin.hpp"
#include "platform/shell/run_events.hpp"

namespace calyvane::shell {

class Shell;

// Takes a call of the application's own command set and answers it through
// its reply; returns false (leaving the call unanswered and its reply
// untouched) when the name is not one of its commands.
using CommandHandler = std::function<bool(Shell&, CommandCall&)>;

// Runs once on the main thread before any other event; an error is fatal to
// the start ("Failed to setup app: " and the text).
using SetupRoutine = std::function<Result<void>(Shell&)>;

class ShellBuilder {
 public:
  struct PluginEntry {
    PluginSlot slot;
    std::shared_ptr<ShellPlugin> plugin;
  };

  // Plug-ins must come in slot order; a slot may be left out, not repeated
  // or given out of order (that would break what later plug-ins rely on).
  Result<void> plugin(PluginSlot slot, std::shared_ptr<ShellPlugin> plugin);
  ShellBuilder& permissions(PermissionTable table);
  ShellBuilder& invoke_handler(CommandHandler handler);
  ShellBuilder& setup(SetupRoutine routine);
  ShellBuilder& on_run_event(RunEventHandler handler);
  // What a termination request from outside (SIGTERM, SIGINT, SIGHUP) does
  // instead of ending the loop at once; runs on the main thread.
  ShellBuilder& on_termination(std::function<void(Shell&)> handler);

  const std::vector<PluginEntry>& plugins() const { return plugins_; }
  const PermissionTable& permission_table() const { return permissions_; }
  const CommandHandler& command_handler() const { return command_handler_; }
  const SetupRoutine& setup_routine() const { return setup_; }
  const RunEventHandler& run_event_handler() const { return run_event_handler_; }
  const std::function<void(Shell&)>& termination_handler() const { return termination_handler_; }

 private:
  std::vector<PluginEntry> plugins_;
  PermissionTable permissions_;
  CommandHandler command_handler_;
  SetupRoutine setup_;
  RunEventHandler run_event_handler_;
  std::function<void(Shell&)> termination_handler_;
};

}  // namespace calyvane::shell
