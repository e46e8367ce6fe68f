// Child processes on Linux: fork + execve with only async-signal-safe calls
// in between, a new session (own process group, no controlling terminal),
// PR_SET_PDEATHSIG, pipes read with poll, and a pidfd to notice the exit.
#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "logging/log.hpp"
#include "platform/thread_name.hpp"

extern char** environ;

namespace calyvane::platform {

// Outside the anonymous namespace: ChildProcess::Impl, a type with linkage,
// holds one.
class ChildFd {
 public:
  ChildFd() = default;
  explicit ChildFd(int fd) : fd_(fd) {}
  ChildFd(ChildFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  ChildFd& operator=(ChildFd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~ChildFd() { reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

namespace {

using Clock = std::chrono::steady_clock;

ProcessError system_failure(ProcessFailure kind, int err) {
  std::error_code ec(err, std::system_category());
  return ProcessError{kind, ec, ec.message()};
}

ExitStatus status_from_wait(int st) {
  ExitStatus s;
  if (WIFEXITED(st)) {
    s.code = WEXITSTATUS(st);
  } else if (WIFSIGNALED(st)) {
    s.signal = WTERMSIG(st);
  }
  return s;
}

// Descriptors 0-2 may be closed in this process; a pipe end landing there
// would be clobbered by the dup2 calls in the child. Keep ours above 2.
bool lift_above_stdio(ChildFd& fd) {
  if (fd.get() > 2) return true;
  int lifted = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
  if (lifted < 0) return false;
  fd = ChildFd(lifted);
  return true;
}

bool make_pipe(ChildFd& read_end, ChildFd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  read_end = ChildFd(fds[0]);
  write_end = ChildFd(fds[1]);
  return lift_above_stdio(read_end) && lift_above_stdio(write_end);
}

void set_nonblocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
  }
#else
  (void)pid;
#endif
  return -1;  // older kernels: the waits fall back to short polls
}

enum class ChildState { Running, Exited, Gone };

// Has the child exited? Leaves it a zombie, so that its pid and its group id
// stay ours until it is reaped. Gone: reaped by somebody else, so its pid
// may already belong to another process and must not be signalled.
ChildState child_state(pid_t pid) {
  siginfo_t si{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &si, WEXITED | WNOHANG | WNOWAIT) != 0) {
    return errno == ECHILD ? ChildState::Gone : ChildState::Running;
  }
  return si.si_pid == pid ? ChildState::Exited : ChildState::Running;
}

void kill_group_of(pid_t pid) {
  // The child leads its own group; the group id is its pid.
  if (::kill(-pid, SIGKILL) != 0 && errno == ESRCH) ::kill(pid, SIGKILL);
}

constexpr int kGuardEndSignal = SIGTERM;

// Asks a guard to end everything below it (see the guard below); it then
// ends itself by SIGKILL, so its status reads as a kill.
void end_guarded(pid_t guard) { ::kill(guard, kGuardEndSignal); }

ExitStatus reap(pid_t pid) {
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0) {
    if (errno != EINTR) return ExitStatus{};
  }
  return status_from_wait(st);
}

std::string env_lookup(const std::vector<EnvOverride>& overrides, std::string_view name, bool& removed) {
  removed = false;
  for (auto it = overrides.rbegin(); it != overrides.rend(); ++it) {
    if (it->name == name) {
      if (!it->value) removed = true;
      return it->value.value_or(std::string{});
    }
  }
  const char* v = ::getenv(std::string(name).c_str());
  return v ? std::string(v) : std::string{};
}

bool is_executable_file(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Everything the child needs, prepared before the fork: the child itself may
// only make async-signal-safe calls.
struct Prepared {
  std::string program;
  std::vector<std::string> arg_store;
  std::vector<char*> argv;
  std::vector<std::string> env_store;
  std::vector<char*> envp;
  std::string cwd;
  bool has_cwd = false;
};

std::expected<Prepared, ProcessError> prepare(const ProcessSpec& spec) {
  Prepared p;
  std::string program = spec.program.string();
  if (program.empty()) return std::unexpected(system_failure(ProcessFailure::SpawnFailed, ENOENT));
  if (program.find('/') == std::string::npos) {
    bool removed = false;
    std::string path = env_lookup(spec.env, "PATH", removed);
    if (path.empty() && !removed) path = "/usr/local/bin:/usr/bin:/bin";
    std::string found;
    std::size_t start = 0;
    while (start <= path.size()) {
      std::size_t end = path.find(':', start);
      if (end == std::string::npos) end = path.size();
      std::string dir = path.substr(start, end - start);
      if (dir.empty()) dir = ".";
      std::string candidate = dir + "/" + program;
      if (is_executable_file(candidate)) {
        found = candidate;
        break;
      }
      start = end + 1;
    }
    if (found.empty()) return std::unexpected(system_failure(ProcessFailure::SpawnFailed, ENOENT));
    program = found;
  }
  // A relative program path means relative to our folder, not the child's.
  std::error_code ec;
  auto absolute = std::filesystem::absolute(std::filesystem::path(program), ec);
  p.program = ec ? program : absolute.string();

  p.arg_store.reserve(spec.args.size() + 1);
  p.arg_store.push_back(spec.program.string());
  for (const auto& a : spec.args) p.arg_store.push_back(a);
  for (auto& a : p.arg_store) p.argv.push_back(a.data());
  p.argv.push_back(nullptr);

  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    std::string_view name = entry.substr(0, entry.find('='));
    bool overridden = std::any_of(spec.env.begin(), spec.env.end(), [&](const EnvOverride& o) { return o.name == name; });
    if (!overridden) p.env_store.emplace_back(entry);
  }
  for (std::size_t i = 0; i < spec.env.size(); ++i) {
    const auto& o = spec.env[i];
    bool later = std::any_of(spec.env.begin() + static_cast<std::ptrdiff_t>(i) + 1, spec.env.end(),
                             [&](const EnvOverride& x) { return x.name == o.name; });
    if (!later && o.value) p.env_store.push_back(o.name + "=" + *o.value);
  }
  for (auto& e : p.env_store) p.envp.push_back(e.data());
  p.envp.push_back(nullptr);

  if (spec.working_dir) {
    p.has_cwd = true;
    p.cwd = spec.working_dir->string();
  }
  return p;
}

[[noreturn]] void child_after_fork(const Prepared& p, int in_fd, int out_fd, int err_fd, int report_fd,
                                   pid_t parent) {
  // Async-signal-safe calls only from here on.
  struct sigaction dfl{};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
  sigset_t none;
  ::sigemptyset(&none);

  ::setsid();  // own session and group, no controlling terminal
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(127);  // the parent died before the guard was set

  int err = 0;
  if (::dup2(in_fd, 0) < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0) err = errno;
#ifdef SYS_close_range
  // Descriptors other libraries opened without close-on-exec stay ours.
  if (err == 0) ::syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */);
#endif
  if (err == 0 && p.has_cwd && ::chdir(p.cwd.c_str()) != 0) err = errno;
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (err == 0) {
    ::execve(p.program.c_str(), p.argv.data(), p.envp.data());
    err = errno;
  }
  ssize_t w;
  do {
    w = ::write(report_fd, &err, sizeof err);
  } while (w < 0 && errno == EINTR);
  ::_exit(127);
}

// --- the guard between the application and a child ---------------------------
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
// The guard is a fork of the application that never execs: it makes only
// async-signal-safe calls and keeps no descriptor but the program's three.

constexpr int kReportFd = 3;  // the report pipe inside the guard and the program

// What the report pipe carries: the program's pid from the guard, or the
// errno of a start that failed. Each message is one atomic pipe write.
struct ReportMessage {
  int kind;  // kReportPid or kReportErrno
  int value;
};
constexpr int kReportPid = 1;
constexpr int kReportErrno = 2;

void write_report(int fd, int kind, int value) {
  ReportMessage m{kind, value};
  ssize_t w;
  do {
    w = ::write(fd, &m, sizeof m);
  } while (w < 0 && errno == EINTR);
}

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

[[noreturn]] void program_under_guard(const Prepared& p, pid_t guard) {
  struct sigaction dfl{};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
  ::setpgid(0, 0);  // a group of its own, which the guard can kill without itself
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != guard) ::_exit(127);
  ::fcntl(kReportFd, F_SETFD, FD_CLOEXEC);  // closed by a successful exec: the end of the report
  int err = 0;
  if (p.has_cwd && ::chdir(p.cwd.c_str()) != 0) err = errno;
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (err == 0) {
    ::execve(p.program.c_str(), p.argv.data(), p.envp.data());
    err = errno;
  }
  write_report(kReportFd, kReportErrno, err);
  ::_exit(127);
}

[[noreturn]] void guard_after_fork(const Prepared& p, int in_fd, int out_fd, int err_fd, int report_fd,
                                   pid_t application) {
  // Async-signal-safe calls only from here on. Every signal stays blocked
  // (as the fork left it) until the waits below take the two they expect.
  struct sigaction dfl{};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);

  ::setsid();  // own session and group, no controlling terminal
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  ::prctl(PR_SET_PDEATHSIG, kGuardEndSignal);
  if (::getppid() != application) ::_exit(127);  // the application died before the guard was set

  int err = 0;
  if (::dup2(in_fd, 0) < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0) err = errno;
  if (err == 0 && report_fd != kReportFd && ::dup2(report_fd, kReportFd) < 0) err = errno;
  if (err != 0) {
    write_report(report_fd, kReportErrno, err);
    ::_exit(127);
  }
  // Nothing of the application stays open here: other children's pipes
  // held by the guard would never see their end.
  close_from(kReportFd + 1);

  const pid_t guard = ::getpid();
  const pid_t program = ::fork();
  if (program == 0) program_under_guard(p, guard);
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

struct Spawned {
  pid_t pid = -1;          // the process to wait for and whose group to end
  pid_t program_pid = -1;  // the program itself (the same as pid when unguarded)
};

// Forks and execs; returns once the program runs (or failed to start), so a
// group kill after this always reaches the child's own group. A guarded
// start puts the guard above the program (see above).
std::expected<Spawned, ProcessError> spawn(const Prepared& p, int in_fd, int out_fd, int err_fd, bool guarded = true) {
  ChildFd report_r, report_w;
  if (!make_pipe(report_r, report_w)) return std::unexpected(system_failure(ProcessFailure::SpawnFailed, errno));

  sigset_t all, old;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) {
    if (guarded) guard_after_fork(p, in_fd, out_fd, err_fd, report_w.get(), parent);
    child_after_fork(p, in_fd, out_fd, err_fd, report_w.get(), parent);
  }
  int fork_errno = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) return std::unexpected(system_failure(ProcessFailure::SpawnFailed, fork_errno));

  report_w.reset();
  if (!guarded) {
    int child_errno = 0;
    std::size_t got = 0;
    while (got < sizeof child_errno) {
      ssize_t r = ::read(report_r.get(), reinterpret_cast<char*>(&child_errno) + got, sizeof child_errno - got);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got += static_cast<std::size_t>(r);
    }
    if (got == sizeof child_errno) {
      reap(pid);
      return std::unexpected(system_failure(ProcessFailure::SpawnFailed, child_errno ? child_errno : ENOEXEC));
    }
    return Spawned{pid, pid};
  }

  // Messages until the end of the pipe: the program's pid, and an errno
  // when something failed before the program ran.
  pid_t program = -1;
  std::optional<int> failure;
  for (;;) {
    ReportMessage m{};
    std::size_t got = 0;
    while (got < sizeof m) {
      ssize_t r = ::read(report_r.get(), reinterpret_cast<char*>(&m) + got, sizeof m - got);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got += static_cast<std::size_t>(r);
    }
    if (got < sizeof m) break;
    if (m.kind == kReportPid) program = m.value;
    if (m.kind == kReportErrno) failure = m.value;
  }
  if (failure || program <= 0) {
    reap(pid);
    return std::unexpected(system_failure(ProcessFailure::SpawnFailed, failure && *failure ? *failure : ENOEXEC));
  }
  return Spawned{pid, program};
}

// The one long-lived thread that forks long-lived children: the death
// signal of a child follows the thread that forked it, and pool threads come
// and go.
class Spawner {
 public:
  static Spawner& instance() {
    static Spawner s;
    return s;
  }

  std::expected<Spawned, ProcessError> spawn_here(const Prepared& p, int in_fd, int out_fd, int err_fd,
                                                  bool guarded = true) {
    std::packaged_task<std::expected<Spawned, ProcessError>()> task(
        [&] { return spawn(p, in_fd, out_fd, err_fd, guarded); });
    auto result = task.get_future();
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(task));
    }
    cv_.notify_one();
    return result.get();
  }

 private:
  Spawner()
      : thread_([this](std::stop_token st) { loop(st); }) {}

  void loop(std::stop_token st) {
    set_current_thread_name("cv-spawner");
    for (;;) {
      std::packaged_task<std::expected<Spawned, ProcessError>()> task;
      {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, st, [&] { return !queue_.empty(); });
        if (queue_.empty()) return;  // stop requested
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      task();
    }
  }

  std::mutex mutex_;
  std::condition_variable_any cv_;
  std::deque<std::packaged_task<std::expected<Spawned, ProcessError>()>> queue_;
  std::jthread thread_;
};

// Ends and reaps a child on every way out of run_process, exceptions included.
struct ChildGuard {
  pid_t pid = -1;
  bool reaped = false;
  ExitStatus status;
  void kill_and_reap() {
    if (reaped || pid <= 0) return;
    if (child_state(pid) != ChildState::Gone) {
      end_guarded(pid);
      status = reap(pid);
    }
    reaped = true;
  }
  // Once the guard has exited (having ended what the program left), reap
  // it. True when it is reaped now.
  bool reap_if_exited() {
    if (reaped) return false;
    switch (child_state(pid)) {
      case ChildState::Running: return false;
      case ChildState::Exited:
        status = reap(pid);
        break;
      case ChildState::Gone: break;
    }
    reaped = true;
    return true;
  }
  ~ChildGuard() { kill_and_reap(); }
};

// SIGPIPE from writing to a child that closed its input must not end us.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigset_t s;
    ::sigemptyset(&s);
    ::sigaddset(&s, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &s, &old_);
  }
  ~SigpipeBlock() {
    sigset_t s;
    ::sigemptyset(&s);
    ::sigaddset(&s, SIGPIPE);
    timespec zero{0, 0};
    if (!::sigismember(&old_, SIGPIPE)) {
      while (::sigtimedwait(&s, nullptr, &zero) > 0) {
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t old_;
};

struct Capture {
  ChildFd fd;
  std::string* into;
  bool* truncated;
  bool open() const { return fd.valid(); }
};

// Reads what is there; false at end of stream (or on a read error).
bool drain(Capture& c, std::size_t cap, char* buf, std::size_t buf_size) {
  for (;;) {
    ssize_t r = ::read(c.fd.get(), buf, buf_size);
    if (r > 0) {
      std::size_t n = static_cast<std::size_t>(r);
      std::size_t room = cap > c.into->size() ? cap - c.into->size() : 0;
      if (n > room) *c.truncated = true;
      c.into->append(buf, std::min(n, room));
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;
  }
}

int poll_timeout_ms(Clock::time_point now, std::optional<Clock::time_point> deadline, int cap_ms) {
  if (!deadline) return cap_ms;
  if (*deadline <= now) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now).count();
  if (cap_ms >= 0 && ms > cap_ms) return cap_ms;
  return static_cast<int>(std::min<long long>(ms, 1 << 30));
}

}  // namespace

std::expected<RunOutput, ProcessError> run_process(const ProcessSpec& spec, const RunOptions& options) {
  auto prepared = prepare(spec);
  if (!prepared) return std::unexpected(prepared.error());

  ChildFd in_r, in_w, out_r, out_w, err_r, err_w;
  if (options.stdin_data) {
    if (!make_pipe(in_r, in_w)) return std::unexpected(system_failure(ProcessFailure::SpawnFailed, errno));
  } else {
    in_r = ChildFd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!in_r.valid() || !lift_above_stdio(in_r)) return std::unexpected(system_failure(ProcessFailure::SpawnFailed, errno));
  }
  if (!make_pipe(out_r, out_w) || !make_pipe(err_r, err_w)) {
    return std::unexpected(system_failure(ProcessFailure::SpawnFailed, errno));
  }

  std::optional<SigpipeBlock> sigpipe;
  if (options.stdin_data) sigpipe.emplace();

  auto spawned = spawn(*prepared, in_r.get(), out_w.get(), err_w.get());
  if (!spawned) return std::unexpected(spawned.error());
  ChildGuard child{spawned->pid};
  in_r.reset();
  out_w.reset();
  err_w.reset();

  ChildFd pidfd(open_pidfd(child.pid));
  const int idle_poll_ms = pidfd.valid() ? -1 : 20;
  const int stop_poll_ms = options.stop.stop_possible() ? 50 : -1;
  auto min_ms = [](int a, int b) { return a < 0 ? b : (b < 0 ? a : std::min(a, b)); };

  const auto start = Clock::now();
  std::optional<Clock::time_point> deadline;
  if (options.time_limit) deadline = start + std::chrono::duration_cast<Clock::duration>(*options.time_limit);

  RunOutput result;
  Capture out{std::move(out_r), &result.out, &result.out_truncated};
  Capture err{std::move(err_r), &result.err, &result.err_truncated};
  set_nonblocking(out.fd.get());
  set_nonblocking(err.fd.get());
  std::string_view pending_input;
  if (options.stdin_data) {
    pending_input = *options.stdin_data;
    set_nonblocking(in_w.get());
    if (pending_input.empty()) in_w.reset();
  }

  // After the exit, output still in the pipes is read; something outside the
  // group holding them open is not waited for past this grace.
  std::optional<Clock::time_point> drain_until;
  std::vector<char> buf(64 * 1024);

  for (;;) {
    if (child.reap_if_exited()) drain_until = Clock::now() + std::chrono::seconds(2);
    if (child.reaped && (!out.open() && !err.open())) break;
    auto now = Clock::now();
    if (child.reaped && drain_until && now >= *drain_until) break;
    if (!child.reaped && options.stop.stop_requested()) {
      child.kill_and_reap();
      return std::unexpected(ProcessError{ProcessFailure::Stopped, {}, "stopped"});
    }
    if (!child.reaped && deadline && now >= *deadline) {
      child.kill_and_reap();
      return std::unexpected(ProcessError{ProcessFailure::TimedOut, {}, "time limit reached"});
    }

    pollfd fds[4];
    nfds_t n = 0;
    int out_i = -1, err_i = -1, in_i = -1;
    if (out.open()) { out_i = static_cast<int>(n); fds[n++] = {out.fd.get(), POLLIN, 0}; }
    if (err.open()) { err_i = static_cast<int>(n); fds[n++] = {err.fd.get(), POLLIN, 0}; }
    if (in_w.valid()) { in_i = static_cast<int>(n); fds[n++] = {in_w.get(), POLLOUT, 0}; }
    if (!child.reaped && pidfd.valid()) fds[n++] = {pidfd.get(), POLLIN, 0};

    int timeout = child.reaped ? poll_timeout_ms(now, drain_until, -1)
                               : poll_timeout_ms(now, deadline, min_ms(idle_poll_ms, stop_poll_ms));
    if (!child.reaped && !pidfd.valid() && timeout < 0) timeout = 20;
    int ready = ::poll(fds, n, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      child.kill_and_reap();
      return std::unexpected(system_failure(ProcessFailure::WaitFailed, e));
    }
    if (out_i >= 0 && (fds[out_i].revents & (POLLIN | POLLHUP | POLLERR))) {
      if (!drain(out, options.output_cap, buf.data(), buf.size())) out.fd.reset();
    }
    if (err_i >= 0 && (fds[err_i].revents & (POLLIN | POLLHUP | POLLERR))) {
      if (!drain(err, options.output_cap, buf.data(), buf.size())) err.fd.reset();
    }
    if (in_i >= 0 && (fds[in_i].revents & (POLLOUT | POLLHUP | POLLERR))) {
      for (;;) {
        ssize_t w = ::write(in_w.get(), pending_input.data(), std::min<std::size_t>(pending_input.size(), 64 * 1024));
        if (w > 0) {
          pending_input.remove_prefix(static_cast<std::size_t>(w));
          if (pending_input.empty()) {
            in_w.reset();  // end of input for the child
            break;
          }
          continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        in_w.reset();  // the child closed its input: the rest is not wanted
        break;
      }
    }
  }
  result.status = child.status;
  return result;
}

// --- long-lived children ---------------------------------------------------

struct ChildProcess::Impl {
  pid_t pid = -1;          // the guard: waited for, its group ended
  pid_t program_pid = -1;  // the program under it
  ChildFd pidfd;
  std::mutex mutex;  // guards reaped/status against kills after the reap
  bool reaped = false;
  ExitStatus status;

  std::mutex reader_mutex;  // guards reader_done
  std::condition_variable reader_cv;
  std::mutex join_mutex;  // one joiner at a time
  bool reader_done = true;
  std::jthread reader;

  ~Impl() {
    {
      std::lock_guard lock(mutex);
      if (!reaped && pid > 0 && child_state(pid) != ChildState::Gone) {
        end_guarded(pid);
        status = reap(pid);
      }
      reaped = true;
    }
    if (reader.joinable()) {
      reader.request_stop();
      reader.join();
    }
  }
};

namespace {

struct LineStream {
  ChildFd fd;
  std::function<void(std::string_view)> on_line;
  std::string partial;
  bool cut = false;  // inside an over-long line whose rest is dropped
};

void deliver(LineStream& s, std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  try {
    s.on_line(line);
  } catch (const std::exception& e) {
    log::error("PROCESS", "output line handler failed", {{"error", e.what()}});
  } catch (...) {
    log::error("PROCESS", "output line handler failed");
  }
}

void feed(LineStream& s, std::string_view chunk, std::size_t max_line) {
  while (!chunk.empty()) {
    auto nl = chunk.find('\n');
    std::string_view piece = chunk.substr(0, nl);
    if (!s.cut) {
      std::size_t room = max_line > s.partial.size() ? max_line - s.partial.size() : 0;
      s.partial.append(piece.substr(0, std::min(room, piece.size())));
      if (piece.size() > room && nl == std::string_view::npos) {
        deliver(s, s.partial);  // an over-long line: deliver what fits, drop the rest
        s.partial.clear();
        s.cut = true;
      }
    }
    if (nl == std::string_view::npos) break;
    if (!s.cut) deliver(s, s.partial);
    s.partial.clear();
    s.cut = false;
    chunk.remove_prefix(nl + 1);
  }
}

void pump_lines(std::stop_token st, std::vector<LineStream>& streams, std::size_t max_line) {
  std::vector<char> buf(64 * 1024);
  // The reader sleeps until output comes or the stop is asked for (through
  // the event below): a quiet child does not wake it. Without the event it
  // looks for the stop now and then.
  ChildFd stop_event(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  std::stop_callback on_stop(st, [&stop_event] {
    if (stop_event.valid()) (void)!::eventfd_write(stop_event.get(), 1);
  });
  const int timeout = stop_event.valid() ? -1 : 100;
  while (!st.stop_requested()) {
    pollfd fds[3];
    nfds_t n = 0;
    for (auto& s : streams) {
      if (s.fd.valid()) fds[n++] = {s.fd.get(), POLLIN, 0};
    }
    if (n == 0) break;
    const nfds_t outputs = n;
    if (stop_event.valid()) fds[n++] = {stop_event.get(), POLLIN, 0};
    int ready = ::poll(fds, n, timeout);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    if (outputs < n && (fds[outputs].revents & POLLIN)) break;  // stopped
    nfds_t i = 0;
    for (auto& s : streams) {
      if (!s.fd.valid()) continue;
      short re = fds[i++].revents;
      if (!(re & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t r = ::read(s.fd.get(), buf.data(), buf.size());
      if (r > 0) {
        feed(s, std::string_view(buf.data(), static_cast<std::size_t>(r)), max_line);
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        if (!s.partial.empty() && !s.cut) deliver(s, s.partial);
        s.partial.clear();
        s.fd.reset();
      }
    }
  }
}

void read_lines(std::stop_token st, std::vector<LineStream> streams, std::size_t max_line,
                std::function<void()> on_end, ChildProcess::Impl* impl) {
  set_current_thread_name("cv-child-out");
  try {
    pump_lines(st, streams, max_line);
    if (on_end) on_end();
  } catch (const std::exception& e) {
    log::error("PROCESS", "child output reader failed", {{"error", e.what()}});
  } catch (...) {
    log::error("PROCESS", "child output reader failed");
  }
  {
    std::lock_guard lock(impl->reader_mutex);
    impl->reader_done = true;
  }
  impl->reader_cv.notify_all();
}

}  // namespace

ChildProcess::ChildProcess(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept {
  if (this != &o) {
    if (impl_) {
      kill_group();
      wait();
    }
    impl_ = std::move(o.impl_);
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  if (!impl_) return;
  kill_group();
  wait();
}

int ChildProcess::pid() const { return impl_ ? impl_->program_pid : -1; }

void ChildProcess::kill_group() {
  if (!impl_) return;
  std::lock_guard lock(impl_->mutex);
  if (!impl_->reaped && child_state(impl_->pid) != ChildState::Gone) end_guarded(impl_->pid);
}

std::optional<ExitStatus> ChildProcess::wait(std::optional<std::chrono::nanoseconds> limit) {
  if (!impl_) return std::nullopt;
  Impl& im = *impl_;
  std::optional<Clock::time_point> deadline;
  if (limit) deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(*limit);

  for (;;) {
    {
      std::lock_guard lock(im.mutex);
      if (!im.reaped) {
        auto state = child_state(im.pid);
        // The guard ended what the program left behind before it exited.
        if (state == ChildState::Exited) im.status = reap(im.pid);
        if (state != ChildState::Running) im.reaped = true;
      }
      if (im.reaped) break;
    }
    auto now = Clock::now();
    if (deadline && now >= *deadline) return std::nullopt;
    int timeout = poll_timeout_ms(now, deadline, im.pidfd.valid() ? -1 : 20);
    if (im.pidfd.valid()) {
      pollfd p{im.pidfd.get(), POLLIN, 0};
      ::poll(&p, 1, timeout);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(timeout));
    }
  }

  // The remaining lines are delivered before the status is handed out; a
  // holder of the pipes outside the group is not waited for long.
  {
    std::unique_lock lock(im.reader_mutex);
    im.reader_cv.wait_for(lock, std::chrono::seconds(2), [&] { return im.reader_done; });
  }
  std::lock_guard join_lock(im.join_mutex);
  if (im.reader.joinable()) {
    im.reader.request_stop();
    im.reader.join();
  }
  return im.status;
}

std::expected<ChildProcess, ProcessError> start_process(const ProcessSpec& spec, StartOptions options) {
  auto prepared = prepare(spec);
  if (!prepared) return std::unexpected(prepared.error());

  ChildFd null_in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  ChildFd null_out(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  if (!null_in.valid() || !null_out.valid() || !lift_above_stdio(null_in) || !lift_above_stdio(null_out)) {
    return std::unexpected(system_failure(ProcessFailure::SpawnFailed, errno));
  }
  ChildFd out_r, out_w, err_r, err_w;
  if (options.on_stdout_line && !make_pipe(out_r, out_w)) return std::unexpected(system_failure(ProcessFailure::SpawnFailed, errno));
  if (options.on_stderr_line && !make_pipe(err_r, err_w)) return std::unexpected(system_failure(ProcessFailure::SpawnFailed, errno));

  auto spawned = Spawner::instance().spawn_here(*prepared, null_in.get(), out_w.valid() ? out_w.get() : null_out.get(),
                                                err_w.valid() ? err_w.get() : null_out.get());
  if (!spawned) return std::unexpected(spawned.error());
  out_w.reset();
  err_w.reset();

  auto impl = std::make_shared<ChildProcess::Impl>();
  impl->pid = spawned->pid;
  impl->program_pid = spawned->program_pid;
  impl->pidfd = ChildFd(open_pidfd(spawned->pid));

  std::vector<LineStream> streams;
  if (out_r.valid()) streams.push_back(LineStream{std::move(out_r), std::move(options.on_stdout_line), {}, false});
  if (err_r.valid()) streams.push_back(LineStream{std::move(err_r), std::move(options.on_stderr_line), {}, false});
  if (!streams.empty()) {
    impl->reader_done = false;
    try {
      impl->reader = std::jthread(read_lines, std::move(streams), std::max<std::size_t>(options.max_line, 1),
                                  std::move(options.on_output_end), impl.get());
    } catch (const std::system_error& e) {
      impl->reader_done = true;  // Impl's destructor kills and reaps the child
      return std::unexpected(ProcessError{ProcessFailure::WaitFailed, e.code(), e.what()});
    }
  }
  return ChildProcess(std::move(impl));
}

std::expected<int, ProcessError> start_detached_process(const ProcessSpec& spec) {
  auto prepared = prepare(spec);
  if (!prepared) return std::unexpected(prepared.error());

  ChildFd null_in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  ChildFd null_out(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  if (!null_in.valid() || !null_out.valid() || !lift_above_stdio(null_in) || !lift_above_stdio(null_out)) {
    return std::unexpected(system_failure(ProcessFailure::SpawnFailed, errno));
  }
  // No guard: what the opener starts must outlive us.
  auto spawned = Spawner::instance().spawn_here(*prepared, null_in.get(), null_out.get(), null_out.get(),
                                                /*guarded=*/false);
  if (!spawned) return std::unexpected(spawned.error());
  const pid_t pid = spawned->pid;
  try {
    // Only the child itself is reaped: what it started (the program it
    // opened) is not ours to end.
    std::thread([pid] {
      set_current_thread_name("cv-reaper");
      reap(pid);
    }).detach();
  } catch (const std::system_error& e) {
    kill_group_of(pid);
    reap(pid);
    return std::unexpected(ProcessError{ProcessFailure::WaitFailed, e.code(), e.what()});
  }
  return pid;
}

}  // namespace calyvane::platform
