#pragma once
// What the sanitizer the tests are built with cannot run.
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

}  // namespace calyvane::testing
