// Known folders on Linux: the XDG base folders for the two application data
// folders and the XDG user folders (from user-dirs.dirs) for the media ones,
// each falling back to the usual place below the home folder.
#include <cstdlib>
#include <string_view>

#include "platform/files.hpp"
#include "platform/known_folders.hpp"

namespace calyvane::platform {

namespace fs = std::filesystem;

std::optional<std::string> process_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

namespace {

std::optional<fs::path> home_dir(const EnvLookup& env) {
  if (auto h = env("HOME"); h && !h->empty() && (*h)[0] == '/') return fs::path(*h);
  return std::nullopt;
}

// An XDG base folder: the variable when it holds an absolute path (relative
// values are to be ignored), otherwise the default below the home folder.
std::optional<fs::path> xdg_base(const EnvLookup& env, const char* var, const char* below_home) {
  if (auto v = env(var); v && !v->empty() && (*v)[0] == '/') return fs::path(*v);
  auto home = home_dir(env);
  if (!home) return std::nullopt;
  return *home / below_home;
}

// One value of user-dirs.dirs: a double-quoted text that is either
// "$HOME/..." or an absolute path, with backslash escapes.
std::optional<fs::path> parse_user_dir_value(std::string_view raw, const fs::path& home) {
  while (!raw.empty() && (raw.front() == ' ' || raw.front() == '\t')) raw.remove_prefix(1);
  if (raw.empty() || raw.front() != '"') return std::nullopt;
  raw.remove_prefix(1);
  std::string value;
  bool closed = false;
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '\\' && i + 1 < raw.size()) {
      value += raw[++i];
    } else if (c == '"') {
      closed = true;
      break;
    } else {
      value += c;
    }
  }
  if (!closed) return std::nullopt;
  constexpr std::string_view kHome = "$HOME";
  if (value.starts_with(kHome) && (value.size() == kHome.size() || value[kHome.size()] == '/')) {
    std::string rest = value.substr(kHome.size());
    while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
    return rest.empty() ? home : home / rest;
  }
  if (!value.empty() && value.front() == '/') return fs::path(value);
  return std::nullopt;
}

std::optional<fs::path> xdg_user_dir(const EnvLookup& env, std::string_view key, const char* fallback) {
  auto home = home_dir(env);
  if (!home) return std::nullopt;
  if (auto config = xdg_base(env, "XDG_CONFIG_HOME", ".config")) {
    // Read like every file of the user's: never waiting on a FIFO, bounded.
    constexpr std::size_t kUserDirsCap = 256 * 1024;
    const std::string text = read_whole_file(*config / "user-dirs.dirs", kUserDirsCap).value_or(std::string());
    std::string_view rest(text);
    std::optional<fs::path> found;
    while (!rest.empty()) {
      const auto nl = rest.find('\n');
      std::string_view l = rest.substr(0, nl);
      rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
      if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
      while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
      if (l.empty() || l.front() == '#') continue;
      if (!l.starts_with(key) || l.size() <= key.size() || l[key.size()] != '=') continue;
      // A later assignment overrides an earlier one, as in a shell.
      if (auto v = parse_user_dir_value(l.substr(key.size() + 1), *home)) found = std::move(v);
    }
    if (found) return found;
  }
  return *home / fallback;
}

}  // namespace

std::optional<fs::path> known_folder(KnownFolder folder, const EnvLookup& env) {
  switch (folder) {
    case KnownFolder::RoamingAppData: return xdg_base(env, "XDG_CONFIG_HOME", ".config");
    case KnownFolder::LocalAppData: return xdg_base(env, "XDG_DATA_HOME", ".local/share");
    case KnownFolder::Pictures: return xdg_user_dir(env, "XDG_PICTURES_DIR", "Pictures");
    case KnownFolder::Videos: return xdg_user_dir(env, "XDG_VIDEOS_DIR", "Videos");
    case KnownFolder::Downloads: return xdg_user_dir(env, "XDG_DOWNLOAD_DIR", "Downloads");
    case KnownFolder::Profile: return home_dir(env);
  }
  return std::nullopt;
}

}  // namespace calyvane::platform
