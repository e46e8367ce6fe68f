#pragma once
// One writer at a time on a data folder: the running application or
// calyvane-cli tools, never both. The application keeps the settings and
// the library in its memory and writes them back whole, so whatever a tool
// saved while it runs would be written over at its next save.
//
// The application holds kCommandLineLockFileName exclusively for its whole
// run; each tool holds it shared for its own. A lock may only be given up
// on as "taken by the other side": a lock file that cannot be opened or
// locked tells nothing, so a tool refuses then, as it does when the
// application holds the folder.
//
// A shared lock is granted beside other shared holders however long an
// exclusive one has waited, so a starting application that merely waited
// for the tools' lock could be kept out by tool after tool. It therefore
// holds kStartingLockFileName exclusively while it waits; a tool holds that
// one shared only while it takes its own lock, and refuses when it finds it
// taken. The tools already running are all the application waits for, and
// its wait is bounded: past the limit it learns which processes hold the
// folder. Every attempt on either side is non-blocking, so no order of
// starts can leave two processes waiting on each other.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/files.hpp"

namespace calyvane::platform {

// In the data folder.
inline constexpr std::string_view kCommandLineLockFileName = "calyvane-cli.lock";
inline constexpr std::string_view kStartingLockFileName = "calyvane-starting.lock";

// A lock file that could not be used, and why.
struct UnusableLock {
  std::filesystem::path file;
  std::error_code error;
};

// Why a tool may not work on the folder now.
struct ToolRefusal {
  enum class Reason {
    ApplicationRunning,   // the application holds the folder
    ApplicationStarting,  // an application waits to start on it
    NoLock,               // `unusable` says which lock file failed and why
  };
  Reason reason = Reason::NoLock;
  UnusableLock unusable;
};

// A tool's turn on the folder, held for the life of the lock.
std::expected<InterProcessLock, ToolRefusal> take_tool_turn(const std::filesystem::path& folder);

// What a starting application got.
struct ApplicationTurn {
  // Held when the application has the folder to itself.
  InterProcessLock lock;
  // Tools still held the folder when the limit passed (`lock` is not held):
  // the processes holding it.
  bool tools_still_running = false;
  std::vector<LockHolder> holders;
  // A lock file of the rule that could not be used: tools refuse while it
  // stays so. The application has the folder to itself all the same.
  std::optional<UnusableLock> unusable;
};

// Takes the folder for the application's run, waiting at most `limit` for
// the tools already running; new tools are refused meanwhile. `pause(d)`
// spends up to `d` between attempts (the caller may serve its own requests
// there; by default it sleeps).
ApplicationTurn take_application_turn(const std::filesystem::path& folder, std::chrono::milliseconds limit,
                                      const std::function<void(std::chrono::milliseconds)>& pause = {});

// "calyvane-cli (process 1234), calyvane-cli (process 1240)", or "another
// process" when the system did not say.
std::string describe_lock_holders(const std::vector<LockHolder>& holders);

}  // namespace calyvane::platform
