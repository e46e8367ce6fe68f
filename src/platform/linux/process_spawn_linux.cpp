// Starting a child on Linux: the program found and its argument vector and
// environment built before the fork (the child may only make
// async-signal-safe calls), fork + execve in a new session with the death
// signal set, the start's outcome read back through a report pipe, and the
// one thread that forks the long-lived children.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <thread>

#include "platform/linux/process_linux_internal.hpp"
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

std::expected<Spawned, ProcessError> spawn(const Prepared& p, int in_fd, int out_fd, int err_fd, bool guarded) {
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

Spawner& Spawner::instance() {
  static Spawner s;
  return s;
}

std::expected<Spawned, ProcessError> Spawner::spawn_here(const Prepared& p, int in_fd, int out_fd, int err_fd,
                                                         bool guarded) {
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

Spawner::Spawner() : thread_([this](std::stop_token st) { loop(st); }) {}

void Spawner::loop(std::stop_token st) {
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
