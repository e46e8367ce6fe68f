#include "platform/tool_lock.hpp"

#include <thread>

#include <fmt/format.h>

namespace calyvane::platform {

namespace {

using Clock = std::chrono::steady_clock;
using Kind = InterProcessLock::Kind;

constexpr std::chrono::milliseconds kRetryEvery{100};

// Tries the lock until it is held, it fails for a reason other than another
// holder, or the deadline passes (then it is still busy).
InterProcessLock take_before(const std::filesystem::path& file, Clock::time_point deadline,
                             const std::function<void(std::chrono::milliseconds)>& pause) {
  for (;;) {
    auto lock = InterProcessLock::try_take(file, Kind::Exclusive);
    if (!lock.busy()) return lock;
    const auto now = Clock::now();
    if (now >= deadline) return lock;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    const auto wait = std::min(kRetryEvery, left);
    if (pause) {
      pause(wait);
    } else {
      std::this_thread::sleep_for(wait);
    }
  }
}

}  // namespace

std::expected<InterProcessLock, ToolRefusal> take_tool_turn(const std::filesystem::path& folder) {
  // Held only while the tools' lock is taken: an application that starts
  // waiting meanwhile waits for this tool too, one that waits already has
  // it and turns this tool away.
  const auto starting_file = folder / kStartingLockFileName;
  auto starting = InterProcessLock::try_take(starting_file, Kind::Shared);
  if (starting.busy()) return std::unexpected(ToolRefusal{ToolRefusal::Reason::ApplicationStarting, {}});
  if (!starting.held()) return std::unexpected(ToolRefusal{ToolRefusal::Reason::NoLock, {starting_file, starting.error()}});
  const auto tools_file = folder / kCommandLineLockFileName;
  auto turn = InterProcessLock::try_take(tools_file, Kind::Shared);
  if (turn.busy()) return std::unexpected(ToolRefusal{ToolRefusal::Reason::ApplicationRunning, {}});
  if (!turn.held()) return std::unexpected(ToolRefusal{ToolRefusal::Reason::NoLock, {tools_file, turn.error()}});
  return turn;
}

ApplicationTurn take_application_turn(const std::filesystem::path& folder, std::chrono::milliseconds limit,
                                      const std::function<void(std::chrono::milliseconds)>& pause) {
  const auto deadline = Clock::now() + limit;
  ApplicationTurn out;
  const auto starting_file = folder / kStartingLockFileName;
  // Tools hold it only for a moment: it is busy longer only for a tool that
  // stopped right there.
  auto starting = take_before(starting_file, deadline, pause);
  if (starting.busy()) {
    out.tools_still_running = true;
    out.holders = lock_holders(starting_file);
    return out;
  }
  // Without it the application still waits for the tools that run; new
  // tools refuse on it just the same.
  if (!starting.held()) out.unusable = UnusableLock{starting_file, starting.error()};
  const auto tools_file = folder / kCommandLineLockFileName;
  out.lock = take_before(tools_file, deadline, pause);
  if (out.lock.busy()) {
    out.tools_still_running = true;
    out.holders = lock_holders(tools_file);
  } else if (!out.lock.held()) {
    out.unusable = UnusableLock{tools_file, out.lock.error()};
  }
  return out;
}

std::string describe_lock_holders(const std::vector<LockHolder>& holders) {
  if (holders.empty()) return "another process";
  std::string out;
  for (const auto& h : holders) {
    if (!out.empty()) out += ", ";
    out += h.name.empty() ? fmt::format("process {}", h.pid) : fmt::format("{} (process {})", h.name, h.pid);
  }
  return out;
}

}  // namespace calyvane::platform
