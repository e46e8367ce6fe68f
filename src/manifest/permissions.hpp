#pragma once
// The application's grants for calls to the shell's own and its plug-ins'
// commands ("plugin:window|hide"), read from the compiled-in JSON into the
// shell's permission table, and the checks of the opener's two scopes.
// The application's own commands are not in it.
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/permissions.hpp"

namespace calyvane::manifest {

// The table from a JSON text of the form of app_permissions.json.
// Throws nlohmann::json::exception on a malformed text.
shell::PermissionTable parse_permission_table(std::string_view text);

// The compiled-in table (a copy; cheap to build, read at shell construction).
shell::PermissionTable app_permission_table();

// The command identifiers the compiled-in table grants, in file order.
std::vector<std::string> app_granted_commands();

// Whether a scope lets `url` through the opener: an allowed {"url"} pattern
// matches and no denied one does.
bool scope_allows_url(const shell::PermissionScope& scope, std::string_view url);

// Whether a scope lets `path` through the opener; "$APPDATA" in a pattern
// stands for `app_data_dir`. Paths with ".." components never pass.
bool scope_allows_path(const shell::PermissionScope& scope, std::string_view path, std::string_view app_data_dir);

// The desktop-wallpaper plug-in's catalogue: "allow-…"/"deny-…" for each of
// its commands, and its default set (the allow permissions, in order).
std::vector<std::string> wallpaper_plugin_permissions();
std::vector<std::string> wallpaper_plugin_default_set();

// Glob of the opener's scopes: "*" (and "**") match any run of characters,
// "/" included; everything else matches itself. Exposed for the tests.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace calyvane::manifest
