#pragma once
// The start-up guard: with CALYVANE_REQUIRE_TEST_DATA_DIR=1 a process refuses
// to start unless CALYVANE_DATA_DIR points at a folder apart from the user's
// real data. It runs first in every process, before logging exists.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/known_folders.hpp"

namespace calyvane {

inline constexpr int kGuardExitCode = 78;
inline constexpr std::string_view kGuardSwitchEnv = "CALYVANE_REQUIRE_TEST_DATA_DIR";
inline constexpr std::string_view kGuardRefusalHeading = "Calyvane refused to start.";

// On only for exactly "1" once Unicode white space around it is removed;
// absent, invalid UTF-8 or anything else is off.
bool guard_switch_on(const std::optional<std::string>& raw);

// The folders a test run must keep away from, in checking order: the local
// data folder (twice), the pictures folder and the settings folder. Folders
// that cannot be resolved are left out.
std::vector<std::filesystem::path> real_data_folders(const platform::EnvLookup& env);

// Text form used for comparison: lossy text, "/" turned into "\", trailing
// "\" removed, lower-cased.
std::string normalize_guard_path(const std::filesystem::path& p);

struct GuardInputs {
  std::optional<std::string> switch_value;
  std::optional<std::filesystem::path> data_override;  // already absolute
  std::vector<std::filesystem::path> real_folders;
  // The folders the override hands out (its appdata, local, pictures and
  // cache folders): one of them may be a link back into the real data.
  std::vector<std::filesystem::path> roots;
};

// The folders below the override that the program writes into.
std::vector<std::filesystem::path> override_roots(const std::filesystem::path& data_override);

// The refusal message, or none when the process may go on. Folders are
// compared by text and also after resolving symbolic links, so a link into
// the real data is refused too, whether it is the override itself or one of
// the roots below it.
std::optional<std::string> guard_refusal(const GuardInputs& in);

// Reads the environment and the known folders and decides.
std::optional<std::string> check_startup_guard(const platform::EnvLookup& env = platform::process_env);

}  // namespace calyvane
