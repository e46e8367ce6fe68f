#pragma once
// The guard above a child (process_guard_linux.cpp), shared by the
// calyvane-guard program and the guard the application forks when that
// program cannot be started. Plain libc: the guard program links nothing
// else, and the forked guard may only make async-signal-safe calls.
#include <signal.h>
#include <sys/types.h>

namespace calyvane::platform::process_guard {

// What the application sends a guard to end everything below it; it is
// also the guard's death signal.
inline constexpr int kGuardEndSignal = SIGTERM;

// The report pipe inside the guard and the program.
inline constexpr int kReportFd = 3;

// What the report pipe carries: the program's pid from the guard, or the
// errno of a start that failed. Each message is one atomic pipe write.
struct ReportMessage {
  int kind;  // kReportPid or kReportErrno
  int value;
};
inline constexpr int kReportPid = 1;
inline constexpr int kReportErrno = 2;

void write_report(int fd, int kind, int value);

// The first steps of a guard, with every signal still blocked: default
// dispositions, a session of its own, the subreaper of what is below it and
// the end signal as its death signal. False when the application (its
// parent, `application`) died before the death signal was set.
bool become_guard(pid_t application);

// The rest of the guard's life, with the program's descriptors on 0-2, the
// report pipe on kReportFd and every signal still blocked: closes anything
// else, starts `program` with `argv` and `envp` (in `cwd` unless null) in a
// group of its own, reports its pid and waits; ends the way the program
// ended, or by SIGKILL when asked to end the tree.
[[noreturn]] void guard_program(const char* program, char* const argv[], char* const envp[], const char* cwd);

}  // namespace calyvane::platform::process_guard
