#pragma once
// What the files of the Linux child-process code share, and nothing outside
// them uses: the descriptor holder, the start prepared before the fork, the
// start itself, the state of a child we hold and the
// record behind a ChildProcess handle. A named namespace of its own keeps
// these names out of the way of the platform's other files.
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/process.hpp"

namespace calyvane::platform {

namespace process_internal {

using Clock = std::chrono::steady_clock;

// A descriptor we own, closed when dropped.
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

// A failure with the system's own text for `err` (process_linux.cpp).
ProcessError system_failure(ProcessFailure kind, int err);

// --- pipes (process_pipes_linux.cpp)

// Descriptors 0-2 may be closed in this process; a pipe end landing there
// would be clobbered by the dup2 calls in the child. Keep ours above 2.
bool lift_above_stdio(ChildFd& fd);
bool make_pipe(ChildFd& read_end, ChildFd& write_end);

// --- the children we hold (process_linux.cpp)

// A pidfd for the child, or -1 where the kernel has none.
int open_pidfd(pid_t pid);

enum class ChildState { Running, Exited, Gone };

// Has the child exited? Leaves it a zombie, so that its pid and its group id
// stay ours until it is reaped. Gone: reaped by somebody else, so its pid
// may already belong to another process and must not be signalled.
ChildState child_state(pid_t pid);

ExitStatus reap(pid_t pid);

int poll_timeout_ms(Clock::time_point now, std::optional<Clock::time_point> deadline, int cap_ms);

// --- the guard (process_guard_linux.hpp) and the start

// Asks a guard to end everything below it; it then ends itself by SIGKILL,
// so its status reads as a kill.
void end_guarded(pid_t guard);

// Everything the child needs, prepared before the start: a forked child may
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

// --- spawning (process_spawn_linux.cpp)

std::expected<Prepared, ProcessError> prepare(const ProcessSpec& spec);

struct Spawned {
  pid_t pid = -1;          // the process to wait for and whose group to end
  pid_t program_pid = -1;  // the program itself (the same as pid when unguarded)
};

// A child started, whose start is not yet known to have succeeded: its
// report pipe tells (the program's pid or an errno, see await_start).
struct Launched {
  pid_t pid = -1;
  ChildFd report;
  bool guarded = true;
};

// Starts the child, and for a guarded start the guard above it: the
// calyvane-guard program where it can be started, else a fork of this
// process that never execs. Quick: it does not wait for the program.
std::expected<Launched, ProcessError> launch(const Prepared& p, int in_fd, int out_fd, int err_fd, bool guarded);

// Waits for the launched child's report: returns once the program runs (or
// failed to start), so a group kill after this always reaches the child's
// own group.
std::expected<Spawned, ProcessError> await_start(Launched launched);

// launch and await_start, on the calling thread.
std::expected<Spawned, ProcessError> spawn(const Prepared& p, int in_fd, int out_fd, int err_fd, bool guarded = true);

// The guard program a guarded start runs: calyvane-guard beside the running
// executable, looked up once; none when it is missing or cannot be started,
// and the guard is then forked. Tests name another path (nullopt: back to
// the lookup).
void override_guard_program(std::optional<std::string> path);

// The one long-lived thread that starts long-lived children: the death
// signal of a guard follows the thread that started it, and pool threads
// come and go. Only the start itself runs there; the wait for the
// program's report runs on the asking thread.
class Spawner {
 public:
  static Spawner& instance();

  std::expected<Spawned, ProcessError> spawn_here(const Prepared& p, int in_fd, int out_fd, int err_fd,
                                                  bool guarded = true);

 private:
  Spawner();

  void loop(std::stop_token st);

  std::mutex mutex_;
  std::condition_variable_any cv_;
  std::deque<std::packaged_task<std::expected<Launched, ProcessError>()>> queue_;
  std::jthread thread_;
};

// --- the output reader of a long-lived child (process_pipes_linux.cpp)

struct LineStream {
  ChildFd fd;
  std::function<void(std::string_view)> on_line;
  std::string partial;
  bool cut = false;  // inside an over-long line whose rest is dropped
};

void read_lines(std::stop_token st, std::vector<LineStream> streams, std::size_t max_line,
                std::function<void()> on_end, ChildProcess::Impl* impl);

}  // namespace process_internal

struct ChildProcess::Impl {
  pid_t pid = -1;          // the guard: waited for, its group ended
  pid_t program_pid = -1;  // the program under it
  process_internal::ChildFd pidfd;
  std::mutex mutex;  // guards reaped/status against kills after the reap
  bool reaped = false;
  ExitStatus status;

  std::mutex reader_mutex;  // guards reader_done
  std::condition_variable reader_cv;
  std::mutex join_mutex;  // one joiner at a time
  bool reader_done = true;
  std::jthread reader;

  ~Impl();
};

}  // namespace calyvane::platform
