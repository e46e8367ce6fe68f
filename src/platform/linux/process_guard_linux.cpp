// The guard between the application and a child on Linux.
//
// The kernel's death signal reaches only a direct child: what the child
// starts itself (ffmpeg under yt-dlp, a player's helpers) would outlive a
// SIGKILL of the application, a crash or the OOM killer. So every child we
// wait for runs under a small guard process. The guard leads a new session;
// the program runs in that session in a process group of its own. The
// guard is the subreaper of everything below it: a descendant whose parent
// ends is handed to the guard, whatever group or session it moved to. So
// the guard can end the whole tree, including a descendant that left the
// program's group with setsid: it kills the program's group, then kills
// every process handed to it, until nothing is left below it. It does so
// when the application asks (kGuardEndSignal), when the application dies
// (the same signal, as its death signal), and when the program exits (what
// it left running goes too). Otherwise the guard only waits for the program
// and ends as it ended (same exit code, same signal), so whoever waits for
// the guard sees the program's status; an ended tree reads as SIGKILL.
//
// The guard is the calyvane-guard program (process_guard_main.cpp), which
// the application starts without copying itself; where that program cannot
// be started, a fork of the application that never execs does the same
// (process_spawn_linux.cpp). Either way it makes only async-signal-safe
// calls and keeps no descriptor but the program's three.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/process_guard_linux.hpp"

namespace calyvane::platform::process_guard {

namespace {

// The processes the guard has as children right now (the program, and
// whatever was handed to it): each one and the group it leads, if it leads
// one, get SIGKILL. A group id equal to a child's pid can only be that
// child's own group: the kernel hands out no pid that is still a group id.
// False when the list cannot be read.
bool kill_guard_children() {
  char path[64] = "/proc/self/task/";
  std::size_t n = std::strlen(path);
  char digits[16];
  std::size_t d = 0;
  for (pid_t v = ::getpid(); v > 0 && d < sizeof digits; v /= 10) digits[d++] = static_cast<char>('0' + v % 10);
  while (d > 0) path[n++] = digits[--d];
  std::memcpy(path + n, "/children", sizeof "/children");
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[512];
  pid_t pid = 0;
  for (;;) {
    const ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    for (ssize_t i = 0; i < r; ++i) {
      if (buf[i] >= '0' && buf[i] <= '9') {
        pid = pid * 10 + (buf[i] - '0');
      } else if (pid > 0) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        pid = 0;
      }
    }
  }
  if (pid > 0) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
  }
  ::close(fd);
  return true;
}

// Ends everything below the guard and reaps it; the program's wait status
// lands in `program_status` when the program is reaped here. The program
// is not reaped before its group is killed, so its pid (the group id) is
// still ours. Gives up after a few seconds should something not die.
void end_guarded_tree(pid_t program, int& program_status, bool& program_reaped) {
  sigset_t chld;
  ::sigemptyset(&chld);
  ::sigaddset(&chld, SIGCHLD);
  ::kill(-program, SIGKILL);
  ::kill(program, SIGKILL);
  for (int round = 0; round < 500; ++round) {
    for (;;) {
      int st = 0;
      const pid_t r = ::waitpid(-1, &st, WNOHANG);
      if (r > 0) {
        if (r == program) {
          program_status = st;
          program_reaped = true;
        }
        continue;
      }
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return;  // nothing is left below the guard
      break;
    }
    kill_guard_children();
    timespec pause{0, 10'000'000};
    ::sigtimedwait(&chld, nullptr, &pause);
  }
}

// Reaps the descendants handed to the guard that have ended, leaving the
// program's own end to the caller. True once the program has exited.
bool reap_orphans_until_program_exits(pid_t program) {
  for (;;) {
    siginfo_t si{};
    if (::waitid(P_ALL, 0, &si, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
    if (si.si_pid == 0) return false;
    if (si.si_pid == program) return true;
    int st = 0;
    while (::waitpid(si.si_pid, &st, 0) < 0 && errno == EINTR) {
    }
  }
}

void close_from(int first) {
#ifdef SYS_close_range
  if (::syscall(SYS_close_range, static_cast<unsigned>(first), ~0u, 0u) == 0) return;
#endif
  rlimit rl{};
  int limit = ::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < 65536 ? static_cast<int>(rl.rlim_cur) : 65536;
  for (int fd = first; fd < limit; ++fd) ::close(fd);
}

[[noreturn]] void program_under_guard(const char* program, char* const argv[], char* const envp[], const char* cwd,
                                      pid_t guard) {
  struct sigaction dfl{};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
  ::setpgid(0, 0);  // a group of its own, which the guard can kill without itself
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != guard) ::_exit(127);
  ::fcntl(kReportFd, F_SETFD, FD_CLOEXEC);  // closed by a successful exec: the end of the report
  int err = 0;
  if (cwd && ::chdir(cwd) != 0) err = errno;
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (err == 0) {
    ::execve(program, argv, envp);
    err = errno;
  }
  write_report(kReportFd, kReportErrno, err);
  ::_exit(127);
}

}  // namespace

void write_report(int fd, int kind, int value) {
  ReportMessage m{kind, value};
  ssize_t w;
  do {
    w = ::write(fd, &m, sizeof m);
  } while (w < 0 && errno == EINTR);
}

bool become_guard(pid_t application) {
  // Every signal stays blocked (as the start left it) until the waits of
  // guard_program take the two they expect.
  struct sigaction dfl{};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);

  ::setsid();  // own session and group, no controlling terminal
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  ::prctl(PR_SET_PDEATHSIG, kGuardEndSignal);
  return ::getppid() == application;  // else the application died before the guard was set
}

[[noreturn]] void guard_program(const char* program_path, char* const argv[], char* const envp[], const char* cwd) {
  // Nothing of the application stays open here: other children's pipes
  // held by the guard would never see their end.
  close_from(kReportFd + 1);

  struct sigaction dfl{};
  dfl.sa_handler = SIG_DFL;
  const pid_t guard = ::getpid();
  const pid_t program = ::fork();
  if (program == 0) program_under_guard(program_path, argv, envp, cwd, guard);
  if (program < 0) {
    write_report(kReportFd, kReportErrno, errno);
    ::_exit(127);
  }
  ::setpgid(program, program);  // as the program does itself: whichever comes first
  // The end request and child exits are taken by waiting for them; all
  // other signals act as they would by default.
  sigset_t waited;
  ::sigemptyset(&waited);
  ::sigaddset(&waited, kGuardEndSignal);
  ::sigaddset(&waited, SIGCHLD);
  ::sigprocmask(SIG_SETMASK, &waited, nullptr);
  write_report(kReportFd, kReportPid, program);
  ::close(kReportFd);
  ::close(0);
  ::close(1);
  ::close(2);

  int st = 0;
  bool reaped = false;
  for (;;) {
    if (reap_orphans_until_program_exits(program)) break;
    siginfo_t si{};
    if (::sigwaitinfo(&waited, &si) == kGuardEndSignal) {
      end_guarded_tree(program, st, reaped);
      ::kill(guard, SIGKILL);
      ::_exit(128 + SIGKILL);
    }
  }
  end_guarded_tree(program, st, reaped);  // what the program left running
  if (!reaped) {
    while (::waitpid(program, &st, 0) < 0) {
      if (errno != EINTR) ::_exit(127);
    }
  }
  if (WIFEXITED(st)) ::_exit(WEXITSTATUS(st));
  const int sig = WIFSIGNALED(st) ? WTERMSIG(st) : SIGKILL;
  // End the same way, without a core file of the guard.
  rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  ::sigaction(sig, &dfl, nullptr);
  sigset_t only;
  ::sigemptyset(&only);
  ::sigaddset(&only, sig);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::kill(guard, sig);
  ::_exit(128 + sig);
}

}  // namespace calyvane::platform::process_guard
