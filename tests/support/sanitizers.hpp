#pragma once
// What the sanitizer the tests are built with cannot run.
#include <filesystem>
#include <iterator>
#include <string_view>

namespace calyvane::testing {

#if defined(__SANITIZE_THREAD__)
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif

// ThreadSanitizer ends a forked child that starts a thread while the parent
// has threads of its own ("starting new threads after multi-threaded fork is
// not supported"), so such a death test's child dies before its body runs.
inline constexpr std::string_view kNoThreadsAfterForkUnderTsan =
    "ThreadSanitizer cannot run this death test: its child starts a thread after a multi-threaded fork";

// After a fork of a process that has threads, ThreadSanitizer does not run
// the signal handlers of the child's own children either: the guards of the
// processes a forked "application" starts never end their groups.
inline constexpr std::string_view kNoGuardSignalsAfterForkUnderTsan =
    "ThreadSanitizer cannot run this test once the process has other threads: the guards of the forked "
    "application's children get no signal handler run after a multi-threaded fork";

// Whether the process has threads besides the calling one.
inline bool process_has_other_threads() {
  std::error_code ec;
  std::filesystem::directory_iterator tasks("/proc/self/task", ec);
  if (ec) return true;
  return std::distance(tasks, std::filesystem::directory_iterator()) > 1;
}

}  // namespace calyvane::testing
