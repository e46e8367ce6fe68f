#pragma once
// Runs a program with exactly the given environment and captures its
// standard error and exit code (tests only; bounded by a time limit).
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace calyvane::testing {

struct BinaryRun {
  int exit_code = -1;  // -1 when it did not exit normally or timed out
  std::string stdout_text;
  std::string stderr_text;
};

BinaryRun run_binary(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                     std::chrono::milliseconds limit = std::chrono::seconds(20));

// The product binary under test (env CALYVANE_BIN, else the build folder).
inline std::string calyvane_bin() {
  if (const char* b = std::getenv("CALYVANE_BIN"); b && *b) return b;
#ifdef CALYVANE_BINARY_DIR
  return std::string(CALYVANE_BINARY_DIR) + "/calyvane";
#else
  return "calyvane";
#endif
}

}  // namespace calyvane::testing
