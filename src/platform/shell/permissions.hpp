#pragma once
// The per-window permission table for calls to the shell's plug-ins
// ("plugin:<name>|<command>"). A call passes only when a grant for exactly
// that command names exactly the calling window's label; there are no
// wildcards and no default grants. A grant may carry a scope (allowed and
// denied argument values) that the plug-in checks its argument against.
//
// The application's own commands never pass through this table.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace calyvane::shell {

struct PermissionScope {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

class PermissionTable {
 public:
  // `command` is the full identifier, e.g. "plugin:window|hide".
  void grant(std::string command, std::vector<std::string> window_labels,
             std::optional<PermissionScope> scope = std::nullopt);

  bool allows(std::string_view command, std::string_view window_label) const;
  // The scope of the grant that let the call pass, when it has one.
  const PermissionScope* scope(std::string_view command, std::string_view window_label) const;
  std::size_t size() const { return grants_.size(); }

 private:
  struct Grant {
    std::set<std::string, std::less<>> windows;
    std::optional<PermissionScope> scope;
  };
  std::map<std::string, Grant, std::less<>> grants_;
};

// "plugin:<name>|<command>" split into its two names; none for anything else.
struct PluginCommandName {
  std::string plugin;
  std::string command;
};
std::optional<PluginCommandName> parse_plugin_command(std::string_view name);

}  // namespace calyvane::shell
