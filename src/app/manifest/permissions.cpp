/*
 * Decides whether a window may call a shell or plug-in command, from grants parsed out of JSON
 * text. A call needs a grant for its command that lists the window; opener calls must also match
 * an allow pattern and no deny pattern of that grant. Whatever has no grant is refused. The
 * wallpaper plug-in's permission names are built separately, from a fixed command list, and play
 * no part in these checks.
 */
#include "app/manifest/permissions.hpp"

#include <algorithm>

#include "app/manifest/manifest_text.hpp"

namespace calyvane::manifest {

// One window list at the top of the text is copied into each grant. A missing "windows", "grants"
// or "command" key, or malformed text, throws. Without a "scope" both lists stay empty arrays,
// which a scoped check treats as a refusal.
PermissionTable PermissionTable::parse(std::string_view text) {
  const auto j = nlohmann::json::parse(text);
  const auto windows = j.at("windows").get<std::vector<std::string>>();
  PermissionTable table;
  for (const auto& g : j.at("grants")) {
    Grant grant{.command = g.at("command").get<std::string>(), .windows = windows,
                .allow = nlohmann::json::array(), .deny = nlohmann::json::array()};
    if (g.contains("scope")) {
      grant.allow = g.at("scope").value("allow", nlohmann::json::array());
      grant.deny = g.at("scope").value("deny", nlohmann::json::array());
    }
    table.grants_.push_back(std::move(grant));
  }
  return table;
}

// The first grant wins if a command appears twice. The pointer leads into the table's own vector,
// so it must not outlive the table.
const Grant* PermissionTable::find(std::string_view command) const {
  auto it = std::find_if(grants_.begin(), grants_.end(), [&](const Grant& g) { return g.command == command; });
  return it == grants_.end() ? nullptr : &*it;
}

bool PermissionTable::allows(std::string_view window_label, std::string_view command) const {
  const Grant* g = find(command);
  if (!g) return false;
  return std::find(g->windows.begin(), g->windows.end(), window_label) != g->windows.end();
}

bool glob_match(std::string_view pattern, std::string_view text) {
  if (pattern.empty()) return text.empty();
  if (pattern.front() == '*') {
    // A run of stars is dropped as one, then the rest is tried at each position, the empty end
    // included. For "a*c" and "abc", the rest "c" fails on "bc" and matches on "c". A pattern of
    // stars alone leaves an empty rest, which matches at the end of the text.
    const auto rest = pattern.substr(pattern.find_first_not_of('*') == std::string_view::npos
                                         ? pattern.size()
                                         : pattern.find_first_not_of('*'));
    for (std::size_t i = 0; i <= text.size(); ++i) {
      if (glob_match(rest, text.substr(i))) return true;
    }
    return false;
  }
  if (text.empty() || pattern.front() != text.front()) return false;
  return glob_match(pattern.substr(1), text.substr(1));
}

namespace {

bool scope_allows(const Grant& g, std::string_view key, std::string_view value,
                  std::string_view variable = {}, std::string_view replacement = {}) {
  auto matches = [&](const nlohmann::json& list) {
    for (const auto& entry : list) {
      // Entries that are not objects or lack this key count as no match, in the deny list as well.
      if (!entry.is_object() || !entry.contains(key)) continue;
      std::string pattern = entry.at(key).get<std::string>();
      if (!variable.empty() && pattern.starts_with(variable)) {
        pattern = std::string(replacement) + pattern.substr(variable.size());
      }
      if (glob_match(pattern, value)) return true;
    }
    return false;
  };
  // A deny match overrides any allow match.
  return matches(g.allow) && !matches(g.deny);
}

}  // namespace

bool PermissionTable::allows_open_url(std::string_view window_label, std::string_view url) const {
  if (!allows(window_label, "plugin:opener|open_url")) return false;
  // The lookup cannot be null here, because allows() has just found the same grant.
  return scope_allows(*find("plugin:opener|open_url"), "url", url);
}

bool PermissionTable::allows_open_path(std::string_view window_label, std::string_view path,
                                       std::string_view app_data_dir) const {
  if (!allows(window_label, "plugin:opener|open_path") || app_data_dir.empty()) return false;
  if (path.find("/../") != std::string_view::npos || path.ends_with("/..")) return false;
  return scope_allows(*find("plugin:opener|open_path"), "path", path, "$APPDATA", app_data_dir);
}

const PermissionTable& permission_table() {
  static const PermissionTable table = PermissionTable::parse(app_permissions_text());
  return table;
}

namespace {
// The order here is the order of both lists built below.
const char* const kWallpaperCommands[] = {
    "attach", "detach", "reset", "pin", "unpin", "capabilities", "is_attached", "is_pinned",
    "set_interactive", "start_occlusion_monitor", "stop_occlusion_monitor", "set_wallpaper_image",
    "get_wallpaper_image",
};

// Permission names use dashes where commands use underscores: "is_pinned" gives "allow-is-pinned".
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
