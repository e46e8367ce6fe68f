// Starting a child on Linux: the program found and its argument vector and
// environment built before the start (a forked child may only make
// async-signal-safe calls); a guarded child started under the calyvane-guard
// program with posix_spawn, which copies nothing of this process, or, where
// that program cannot be started, under a fork of this process; an
// unguarded one by fork + execve in a new session with the death signal
// set; the start's outcome read back through a report pipe; and the one
// thread that starts the long-lived children.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <thread>

#include "logging/log.hpp"
#include "platform/linux/process_guard_linux.hpp"
#include "platform/linux/process_linux_internal.hpp"
#include "platform/program_lookup.hpp"
#include "platform/thread_name.hpp"

extern char** environ;

namespace calyvane::platform {

namespace process_internal {

namespace {

void kill_group_of(pid_t pid) {
  // The child leads its own group; the group id is its pid.
  if (::kill(-pid, SIGKILL) != 0 && errno == ESRCH) ::kill(pid, SIGKILL);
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

using process_guard::kReportErrno;
using process_guard::kReportFd;
using process_guard::kReportPid;
using process_guard::ReportMessage;

constexpr const char* kGuardProgramName = "calyvane-guard";

// The guard as a fork of this process, for when the guard program cannot be
// started: the same guard, entered without an exec.
[[noreturn]] void guard_after_fork(const Prepared& p, int in_fd, int out_fd, int err_fd, int report_fd,
                                   pid_t application) {
  // Async-signal-safe calls only from here on; every signal stays blocked,
  // as the fork left it.
  if (!process_guard::become_guard(application)) ::_exit(127);
  int err = 0;
  if (::dup2(in_fd, 0) < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0) err = errno;
  if (err == 0 && report_fd != kReportFd && ::dup2(report_fd, kReportFd) < 0) err = errno;
  if (err != 0) {
    process_guard::write_report(report_fd, kReportErrno, err);
    ::_exit(127);
  }
  process_guard::guard_program(p.program.c_str(), p.argv.data(), p.envp.data(), p.has_cwd ? p.cwd.c_str() : nullptr);
}

// Where the guard program is; none: the guard is forked. Looked up at the
// first guarded start, and dropped when it cannot be started.
struct GuardProgram {
  std::mutex mutex;
  bool looked_up = false;
  std::optional<std::string> path;
  bool told = false;  // the fallback is logged once
};

GuardProgram& guard_program_state() {
  static GuardProgram g;
  return g;
}

// Under the state's lock.
void tell_fallback(GuardProgram& g, const std::string& path, int err) {
  if (std::exchange(g.told, true)) return;
  std::error_code ec(err, std::system_category());
  log::warn("PROCESS", "the guard program cannot be started: children are guarded by a copy of the application",
            {{"path", path}, {"error", ec.message()}});
}

std::optional<std::string> guard_program_path() {
  GuardProgram& g = guard_program_state();
  std::lock_guard lock(g.mutex);
  if (!g.looked_up) {
    g.looked_up = true;
    const auto exe = running_executable_path();
    const std::string candidate = exe ? (exe->parent_path() / kGuardProgramName).string() : std::string(kGuardProgramName);
    if (exe && is_executable_file(candidate)) {
      g.path = candidate;
    } else {
      tell_fallback(g, candidate, ENOENT);
    }
  }
  return g.path;
}

void give_up_guard_program(const std::string& path, int err) {
  GuardProgram& g = guard_program_state();
  std::lock_guard lock(g.mutex);
  if (g.path == path) g.path.reset();
  tell_fallback(g, path, err);
}

// Starts the guard program above `p`; posix_spawn's error otherwise. The
// guard gets the program's descriptors on 0-2, the report pipe on 3 and
// nothing else, a session of its own and every signal blocked; the
// program's path, argument vector and folder come as its arguments, the
// program's environment as its own.
int spawn_guard_program(const std::string& guard, const Prepared& p, int in_fd, int out_fd, int err_fd, int report_fd,
                        pid_t& pid) {
  const std::string application = std::to_string(::getpid());
  const std::string cwd = p.has_cwd ? "+" + p.cwd : std::string("-");
  std::vector<char*> argv;
  argv.reserve(p.argv.size() + 4);
  argv.push_back(const_cast<char*>(guard.c_str()));
  argv.push_back(const_cast<char*>(application.c_str()));
  argv.push_back(const_cast<char*>(cwd.c_str()));
  argv.push_back(const_cast<char*>(p.program.c_str()));
  argv.insert(argv.end(), p.argv.begin(), p.argv.end());  // with its closing null

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  int rc = ::posix_spawn_file_actions_init(&actions);
  if (rc != 0) return rc;
  rc = ::posix_spawnattr_init(&attr);
  if (rc != 0) {
    ::posix_spawn_file_actions_destroy(&actions);
    return rc;
  }
  // In this order: the sources are all above 2 (lift_above_stdio), and one
  // of them may be 3, which is written last.
  if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(&actions, in_fd, 0);
  if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(&actions, report_fd, kReportFd);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // Descriptors other libraries opened without close-on-exec; the guard
  // closes them itself too.
  if (rc == 0) rc = ::posix_spawn_file_actions_addclosefrom_np(&actions, kReportFd + 1);
#endif
  sigset_t all;
  ::sigfillset(&all);
  if (rc == 0) rc = ::posix_spawnattr_setsigmask(&attr, &all);
  if (rc == 0) rc = ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);
  if (rc == 0) rc = ::posix_spawn(&pid, guard.c_str(), &actions, &attr, argv.data(), p.envp.data());
  ::posix_spawnattr_destroy(&attr);
  ::posix_spawn_file_actions_destroy(&actions);
  return rc;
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

}  // namespace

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

void end_guarded(pid_t guard) { ::kill(guard, process_guard::kGuardEndSignal); }

void override_guard_program(std::optional<std::string> path) {
  GuardProgram& g = guard_program_state();
  std::lock_guard lock(g.mutex);
  g.looked_up = path.has_value();
  g.path.reset();
  if (path && is_executable_file(*path)) g.path = std::move(*path);
}

std::expected<Launched, ProcessError> launch(const Prepared& p, int in_fd, int out_fd, int err_fd, bool guarded) {
  ChildFd report_r, report_w;
  if (!make_pipe(report_r, report_w)) return std::unexpected(system_failure(ProcessFailure::SpawnFailed, errno));

  if (guarded) {
    if (auto guard = guard_program_path()) {
      pid_t pid = -1;
      const int rc = spawn_guard_program(*guard, p, in_fd, out_fd, err_fd, report_w.get(), pid);
      if (rc == 0) return Launched{pid, std::move(report_r), true};
      // A fork would fail the same way; anything else is the guard program's.
      if (rc == EAGAIN || rc == ENOMEM) return std::unexpected(system_failure(ProcessFailure::SpawnFailed, rc));
      give_up_guard_program(*guard, rc);
    }
  }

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
  return Launched{pid, std::move(report_r), guarded};
}

std::expected<Spawned, ProcessError> await_start(Launched launched) {
  const pid_t pid = launched.pid;
  const int report = launched.report.get();
  if (!launched.guarded) {
    int child_errno = 0;
    std::size_t got = 0;
    while (got < sizeof child_errno) {
      ssize_t r = ::read(report, reinterpret_cast<char*>(&child_errno) + got, sizeof child_errno - got);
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
      ssize_t r = ::read(report, reinterpret_cast<char*>(&m) + got, sizeof m - got);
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

std::expected<Spawned, ProcessError> spawn(const Prepared& p, int in_fd, int out_fd, int err_fd, bool guarded) {
  auto launched = launch(p, in_fd, out_fd, err_fd, guarded);
  if (!launched) return std::unexpected(launched.error());
  return await_start(std::move(*launched));
}

Spawner& Spawner::instance() {
  static Spawner s;
  return s;
}

std::expected<Spawned, ProcessError> Spawner::spawn_here(const Prepared& p, int in_fd, int out_fd, int err_fd,
                                                         bool guarded) {
  std::packaged_task<std::expected<Launched, ProcessError>()> task(
      [&] { return launch(p, in_fd, out_fd, err_fd, guarded); });
  auto result = task.get_future();
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
  }
  cv_.notify_one();
  auto launched = result.get();
  if (!launched) return std::unexpected(launched.error());
  return await_start(std::move(*launched));
}

Spawner::Spawner() : thread_([this](std::stop_token st) { loop(st); }) {}

void Spawner::loop(std::stop_token st) {
  set_current_thread_name("cv-spawner");
  for (;;) {
    std::packaged_task<std::expected<Launched, ProcessError>()> task;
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

}  // namespace process_internal

std::expected<int, ProcessError> start_detached_process(const ProcessSpec& spec) {
  using namespace process_internal;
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
