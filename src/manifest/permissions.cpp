/*
 * Turns the permissions JSON into grants and decides whether a scope admits a URL or a path. Both
 * scope checks run their allow and deny lists through any_matches, which tests each pattern with
 * glob_match; a deny match overrides an allow match, and an empty allow list admits nothing. The
 * plug-in's permission names come from a fixed command array, independent of the JSON.
 */
#include "manifest/permissions.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "manifest/manifest_text.hpp"

namespace calyvane::manifest {

shell::PermissionTable parse_permission_table(std::string_view text) {
  const auto j = nlohmann::json::parse(text);
  // One window list serves the whole table: each grant below gets the same windows.
  const auto windows = j.at("windows").get<std::vector<std::string>>();
  shell::PermissionTable table;
  for (const auto& g : j.at("grants")) {
    // Stays empty when the grant has no "scope" key, which the table receives as distinct from a
    // scope whose lists are both empty.
    std::optional<shell::PermissionScope> scope;
    if (g.contains("scope")) {
      shell::PermissionScope s;
      for (const auto& v : g.at("scope").value("allow", nlohmann::json::array())) s.allow.push_back(v);
      for (const auto& v : g.at("scope").value("deny", nlohmann::json::array())) s.deny.push_back(v);
      scope = std::move(s);
    }
    table.grant(g.at("command").get<std::string>(), windows, std::move(scope));
  }
  return table;
}

shell::PermissionTable app_permission_table() { return parse_permission_table(app_permissions_text()); }

std::vector<std::string> app_granted_commands() {
  std::vector<std::string> out;
  const auto j = nlohmann::json::parse(app_permissions_text());
  for (const auto& g : j.at("grants")) {
    out.push_back(g.at("command").get<std::string>());
  }
  return out;
}

bool glob_match(std::string_view pattern, std::string_view text) {
  if (pattern.empty()) return text.empty();
  if (pattern.front() == '*') {
    // A run of stars collapses into one, so "**" acts as "*". The loop then tries the rest against
    // each suffix, including the empty one at i == size, which lets "a*" match "a".
    const auto next = pattern.find_first_not_of('*');
    const auto rest = next == std::string_view::npos ? std::string_view{} : pattern.substr(next);
    for (std::size_t i = 0; i <= text.size(); ++i) {
      if (glob_match(rest, text.substr(i))) return true;
    }
    return false;
  }
  if (text.empty() || pattern.front() != text.front()) return false;
  return glob_match(pattern.substr(1), text.substr(1));
}

namespace {

bool any_matches(const std::vector<nlohmann::json>& list, std::string_view key, std::string_view value,
                 std::string_view variable, std::string_view replacement) {
  for (const auto& entry : list) {
    if (!entry.is_object() || !entry.contains(key) || !entry.at(key).is_string()) continue;
    std::string pattern = entry.at(key).get<std::string>();
    // Only a leading variable is replaced: with "/d" as replacement, "$APPDATA/x*" becomes
    // "/d/x*". URL checks pass an empty variable and so skip this.
    if (!variable.empty() && pattern.starts_with(variable)) {
      pattern = std::string(replacement) + pattern.substr(variable.size());
    }
    if (glob_match(pattern, value)) return true;
  }
  return false;
}

// Looks for ".." as a whole component between slashes: "a/../b" is caught, "a..b" is not.
bool has_dot_dot(std::string_view path) {
  return path == ".." || path.starts_with("../") || path.find("/../") != std::string_view::npos ||
         path.ends_with("/..");
}

}  // namespace

bool scope_allows_url(const shell::PermissionScope& scope, std::string_view url) {
  return any_matches(scope.allow, "url", url, {}, {}) && !any_matches(scope.deny, "url", url, {}, {});
}

bool scope_allows_path(const shell::PermissionScope& scope, std::string_view path, std::string_view app_data_dir) {
  if (app_data_dir.empty() || has_dot_dot(path)) return false;
  return any_matches(scope.allow, "path", path, "$APPDATA", app_data_dir) &&
         !any_matches(scope.deny, "path", path, "$APPDATA", app_data_dir);
}

namespace {
// The order here is the order of both lists built below.
const char* const kWallpaperCommands[] = {
    "attach", "detach", "reset", "pin", "unpin", "capabilities", "is_attached", "is_pinned",
    "set_interactive", "start_occlusion_monitor", "stop_occlusion_monitor", "set_wallpaper_image",
    "get_wallpaper_image",
};

// Permission names use dashes where commands use underscores: "is_pinned" yields
// "allow-is-pinned".
std::string dashed(std::string_view name) {
  std::string out(name);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}
}  // namespace

std::vector<std::string> wallpaper_plugin_default_set() {
  std::vector<std::string> out;
  for (const char* c : kWallpaperCommands) out.push_back("allow-" + dashed(c));
  return out;
}

std::vector<std::string> wallpaper_plugin_permissions() {
  std::vector<std::string> out;
  for (const char* c : kWallpaperCommands) {
    out.push_back("allow-" + dashed(c));
    out.push_back("deny-" + dashed(c));
  }
  return out;
}

}  // namespace calyvane::manifest
