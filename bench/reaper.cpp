// The idle benchmark's parent for each side it measures (bench/idle_cpu.sh):
// runs one program as its child and adopts every process of that program's
// tree whose own parent ends first (a child subreaper), and waits for each.
// So every process of the tree that ends is reaped inside the tree, and its
// whole account (its utime and stime, and its own reaped children's) lands
// in the cutime and cstime of a process of the tree, this one at the least:
// the sum over the tree of utime + stime + cutime + cstime then never drops
// the time of a process that ended. This process itself only sleeps in
// waitpid; its own utime and stime are not the measured program's.
//
//   calyvane_bench_reaper PROGRAM [ARGS...]
//
// SIGTERM and SIGINT are passed on to the program; it ends with the
// program's exit status once no process of the tree is left, or 5 s after
// the program ended (what is left then goes on without it).
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

volatile sig_atomic_t g_child = 0;

void pass_on(int sig) {
  if (g_child > 0) ::kill(g_child, sig);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: calyvane_bench_reaper PROGRAM [ARGS...]\n", stderr);
    return 2;
  }
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
    std::perror("calyvane_bench_reaper: PR_SET_CHILD_SUBREAPER");
    return 1;
  }
  struct sigaction sa {};
  sa.sa_handler = pass_on;
  ::sigemptyset(&sa.sa_mask);
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
  const pid_t child = ::fork();
  if (child < 0) {
    std::perror("calyvane_bench_reaper: fork");
    return 1;
  }
  if (child == 0) {
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    ::execvp(argv[1], argv + 1);
    std::perror("calyvane_bench_reaper: exec");
    ::_exit(127);
  }
  g_child = child;
  int status = 0;
  int program_status = 0;
  for (;;) {
    const pid_t ended = ::waitpid(-1, &status, 0);
    if (ended < 0) {
      if (errno == EINTR) continue;
      return program_status;  // ECHILD: nothing of the tree is left
    }
    if (ended == child) {
      program_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      g_child = 0;
      break;
    }
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < until) {
    const pid_t ended = ::waitpid(-1, &status, WNOHANG);
    if (ended < 0 && errno != EINTR) break;
    if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return program_status;
}
