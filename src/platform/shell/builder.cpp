/*
 * Collects what a shell is built from: plug-ins, permissions and handlers. The setters return the
 * builder for chaining, and a second call replaces the earlier value. Plug-ins add up instead, and
 * registering one returns a result that has to be checked.
 */
#include "platform/shell/builder.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace calyvane::shell {

namespace {
// A slot missing from the order list gets the list's size, which places it after all the listed
// ones.
std::size_t slot_index(PluginSlot slot) {
  return static_cast<std::size_t>(std::find(kPluginSlotOrder.begin(), kPluginSlotOrder.end(), slot) -
                                  kPluginSlotOrder.begin());
}
}  // namespace

Result<void> ShellBuilder::plugin(PluginSlot slot, std::shared_ptr<ShellPlugin> plugin) {
  // Positions must strictly rise, so a second plug-in for the same slot is refused too, while
  // slots may be left out. A refused plug-in leaves the list unchanged.
  if (!plugins_.empty() && slot_index(plugins_.back().slot) >= slot_index(slot)) {
    return fail_message(fmt::format("plug-in {} registered out of order (after {})", plugin_slot_name(slot),
                                    plugin_slot_name(plugins_.back().slot)));
  }
  plugins_.push_back({slot, std::move(plugin)});
  return {};
}

ShellBuilder& ShellBuilder::permissions(PermissionTable table) {
  permissions_ = std::move(table);
  return *this;
}

ShellBuilder& ShellBuilder::invoke_handler(CommandHandler handler) {
  command_handler_ = std::move(handler);
  return *this;
}

ShellBuilder& ShellBuilder::setup(SetupRoutine routine) {
  setup_ = std::move(routine);
  return *this;
}

ShellBuilder& ShellBuilder::on_run_event(RunEventHandler handler) {
  run_event_handler_ = std::move(handler);
  return *this;
}

ShellBuilder& ShellBuilder::on_termination(std::function<void(Shell&)> handler) {
  termination_handler_ = std::move(handler);
  return *this;
}

}  // namespace calyvane::shell
