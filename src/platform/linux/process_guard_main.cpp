// calyvane-guard: the guard above a child the application waits for, as a
// program of its own (process_guard_linux.cpp says what a guard keeps). The
// application starts it with posix_spawn, which copies nothing of the
// application, with the program's descriptors on 0-2, the report pipe on 3,
// every signal blocked and a session of its own. Its arguments are
//
//   calyvane-guard APPLICATION-PID CWD PROGRAM ARGV0 [ARG...]
//
// where CWD is "-" to stay where it was started or "+" followed by the
// folder, and everything from ARGV0 on is the program's argument vector as
// it is, byte for byte. Its own environment is the program's. Nothing is
// parsed but the pid and the one leading character of CWD.
#include <unistd.h>

#include "platform/linux/process_guard_linux.hpp"

namespace {

constexpr char kUsage[] = "calyvane-guard: started by Calyvane for the programs it runs, not by hand\n";

// The pid in decimal; 0 when it is anything else.
pid_t parse_pid(const char* s) {
  long v = 0;
  if (*s == '\0') return 0;
  for (; *s; ++s) {
    if (*s < '0' || *s > '9' || v > 100'000'000) return 0;
    v = v * 10 + (*s - '0');
  }
  return static_cast<pid_t>(v);
}

}  // namespace

int main(int argc, char** argv, char** envp) {
  using namespace calyvane::platform::process_guard;
  const pid_t application = argc >= 5 ? parse_pid(argv[1]) : 0;
  const char* cwd_field = argc >= 5 ? argv[2] : "";
  if (application <= 0 || (cwd_field[0] != '-' && cwd_field[0] != '+') || (cwd_field[0] == '-' && cwd_field[1])) {
    (void)!::write(2, kUsage, sizeof kUsage - 1);
    return 2;
  }
  if (!become_guard(application)) ::_exit(127);
  guard_program(argv[3], argv + 4, envp, cwd_field[0] == '+' ? cwd_field + 1 : nullptr);
}
