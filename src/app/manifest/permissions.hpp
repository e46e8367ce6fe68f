#pragma once
// The permission table for the shell's own and its plug-ins' commands
// ("plugin:window|hide"): which window may call which, and the scopes of
// the opener. The application's own commands are not in it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace calyvane::manifest {

struct Grant {
  std::string command;  // "plugin:<name>|<command>"
  std::vector<std::string> windows;
  nlohmann::json allow;  // scope values, empty when unscoped
  nlohmann::json deny;
};

class PermissionTable {
 public:
  static PermissionTable parse(std::string_view text);

  // Whether a page in the window `label` may call `command` at all.
  bool allows(std::string_view window_label, std::string_view command) const;

  const Grant* find(std::string_view command) const;
  const std::vector<Grant>& grants() const { return grants_; }

  // The opener's scopes. `app_data_dir` stands for "$APPDATA".
  bool allows_open_url(std::string_view window_label, std::string_view url) const;
  bool allows_open_path(std::string_view window_label, std::string_view path, std::string_view app_data_dir) const;

 private:
  std::vector<Grant> grants_;
};

// The compiled-in table (parsed on first use).
const PermissionTable& permission_table();

// The desktop-wallpaper plug-in's catalogue: "allow-…"/"deny-…" for each of
// its commands, and its default set (the allow permissions, in order).
std::vector<std::string> wallpaper_plugin_permissions();
std::vector<std::string> wallpaper_plugin_default_set();

// Glob of the opener's scopes: "*" (and "**") match any run of characters,
// "/" included; everything else matches itself. Exposed for the tests.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace calyvane::manifest
