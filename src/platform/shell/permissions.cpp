/*
 * Keeps one grant per full command name, with the window labels it admits and one optional scope,
 * and splits plug-in call names into their two parts.
 */
#include "platform/shell/permissions.hpp"

namespace calyvane::shell {

void PermissionTable::grant(std::string command, std::vector<std::string> window_labels,
                            std::optional<PermissionScope> scope) {
  auto& g = grants_[std::move(command)];
  for (auto& label : window_labels) g.windows.insert(std::move(label));
  // Repeated grants for a command add up their labels but share one scope: a later scope replaces
  // the earlier one for every label, and a grant without a scope leaves it in place.
  if (scope) g.scope = std::move(scope);
}

bool PermissionTable::allows(std::string_view command, std::string_view window_label) const {
  auto it = grants_.find(command);
  return it != grants_.end() && it->second.windows.contains(window_label);
}

const PermissionScope* PermissionTable::scope(std::string_view command, std::string_view window_label) const {
  auto it = grants_.find(command);
  if (it == grants_.end() || !it->second.windows.contains(window_label) || !it->second.scope) return nullptr;
  // Points into the table, so the caller must not keep it beyond the table's life.
  return &*it->second.scope;
}

std::optional<PluginCommandName> parse_plugin_command(std::string_view name) {
  constexpr std::string_view prefix = "plugin:";
  if (!name.starts_with(prefix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  auto bar = name.find('|');
  // "window|hide" has its bar at 6 and splits in two; "|hide" (bar at 0) and "window|" (6 + 1
  // equals the size 7) lack a part and give none.
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == name.size()) return std::nullopt;
  return PluginCommandName{std::string(name.substr(0, bar)), std::string(name.substr(bar + 1))};
}

}  // namespace calyvane::shell
