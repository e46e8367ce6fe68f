#pragma once
// The per-user folders the application keeps its data in, resolved the way
// the desktop names them. A folder that cannot be determined is absent; the
// callers decide what that means for them.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace calyvane::platform {

enum class KnownFolder {
  RoamingAppData,  // per-user configuration that follows the user
  LocalAppData,    // per-user data that stays on this machine
  Pictures,
  Videos,
  Downloads,
  Profile,  // the user's home folder
};

// Reads one environment variable; absent -> nullopt.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The process environment.
std::optional<std::string> process_env(const char* name);

// Resolves a known folder afresh on every call (nothing is cached). The
// lookup decides which environment is consulted; tests pass their own.
std::optional<std::filesystem::path> known_folder(KnownFolder folder, const EnvLookup& env);
inline std::optional<std::filesystem::path> known_folder(KnownFolder folder) {
  return known_folder(folder, process_env);
}

}  // namespace calyvane::platform
