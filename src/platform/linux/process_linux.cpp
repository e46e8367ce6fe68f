// Child processes on Linux, and the children we hold: whether one has
// exited (without reaping it, so its pid stays ours), reaping, the record
// behind a ChildProcess handle, its waits and kills, and the start of a
// long-lived child. How a child is started, the guard above it and the pipes
// to it are in process_spawn_linux.cpp, process_guard_linux.cpp and
// process_pipes_linux.cpp.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/linux/process_linux_internal.hpp"

namespace calyvane::platform {

namespace process_internal {

namespace {

// At most one of code and signal is set; a status that is neither an exit nor a signal leaves both
// as they were constructed.
ExitStatus status_from_wait(int st) {
  ExitStatus s;
  if (WIFEXITED(st)) {
    s.code = WEXITSTATUS(st);
  } else if (WIFSIGNALED(st)) {
    s.signal = WTERMSIG(st);
  }
  return s;
}

}  // namespace

ProcessError system_failure(ProcessFailure kind, int err) {
  std::error_code ec(err, std::system_category());
  return ProcessError{kind, ec, ec.message()};
}

// The descriptor becomes readable when the process ends, which lets wait() sleep in poll without a
// timer.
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

// WNOWAIT leaves an exited child unreaped, so its pid cannot be reused before reap() is called.
// Gone means it is no longer our child to wait for; other errors count as Running.
ChildState child_state(pid_t pid) {
  siginfo_t si{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &si, WEXITED | WNOHANG | WNOWAIT) != 0) {
    return errno == ECHILD ? ChildState::Gone : ChildState::Running;
  }
  // With WNOHANG, waitid also succeeds when nothing has ended, and si_pid then stays 0.
  return si.si_pid == pid ? ChildState::Exited : ChildState::Running;
}

// Blocks until the child has ended and frees its pid, so callers must not signal that pid
// afterwards. When the wait fails, a default status comes back.
ExitStatus reap(pid_t pid) {
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0) {
    if (errno != EINTR) return ExitStatus{};
  }
  return status_from_wait(st);
}

// A negative cap means no cap, and without a deadline it is returned as it is, which poll takes as
// "wait forever". With a cap of 20, 1500 ms left gives 20 and 3.2 ms left gives 4.
int poll_timeout_ms(Clock::time_point now, std::optional<Clock::time_point> deadline, int cap_ms) {
  if (!deadline) return cap_ms;
  if (*deadline <= now) return 0;
  // Rounded up, since rounding down would turn the last fraction of a millisecond into 0 and make
  // the caller spin.
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now).count();
  if (cap_ms >= 0 && ms > cap_ms) return cap_ms;
  return static_cast<int>(std::min<long long>(ms, 1 << 30));
}

}  // namespace process_internal

// Ends a child that nobody has waited for, as when start_process cannot start the reader thread.
// The reader is joined last, outside the mutex, because it works on a raw pointer to this object.
ChildProcess::Impl::~Impl() {
  using namespace process_internal;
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

ChildProcess::ChildProcess(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
// The child held so far is killed and waited for before the new one is taken over, as in the
// destructor.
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

// The program's own pid, while kills and waits go to impl_->pid, the process that was spawned.
int ChildProcess::pid() const { return impl_ ? impl_->program_pid : -1; }

// The mutex is shared with wait(), so the child cannot be reaped between the check and the signal,
// and the signal cannot reach a reused pid.
void ChildProcess::kill_group() {
  using namespace process_internal;
  if (!impl_) return;
  std::lock_guard lock(impl_->mutex);
  if (!impl_->reaped && child_state(impl_->pid) != ChildState::Gone) end_guarded(impl_->pid);
}

// Returns nothing when the limit passes; the child then keeps running and can be waited for again.
// Once it is reaped, later calls return the stored status.
std::optional<ExitStatus> ChildProcess::wait(std::optional<std::chrono::nanoseconds> limit) {
  using namespace process_internal;
  if (!impl_) return std::nullopt;
  Impl& im = *impl_;
  std::optional<Clock::time_point> deadline;
  if (limit) deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(*limit);

  for (;;) {
    {
      // Held for the check only, not during the sleep below, so another thread can call
      // kill_group() meanwhile.
      std::lock_guard lock(im.mutex);
      if (!im.reaped) {
        auto state = child_state(im.pid);
        // The guard ended what the program left behind before it exited.
        if (state == ChildState::Exited) im.status = reap(im.pid);
        // Gone also ends the loop, with the status left as it was, because there is nothing more
        // to wait for.
        if (state != ChildState::Running) im.reaped = true;
      }
      if (im.reaped) break;
    }
    auto now = Clock::now();
    if (deadline && now >= *deadline) return std::nullopt;
    // With a pidfd the poll may last until the deadline, or forever without one; otherwise the
    // state is checked at least every 20 ms.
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
  // Lets one thread at a time join; a second waiter then finds the reader no longer joinable.
  std::lock_guard join_lock(im.join_mutex);
  if (im.reader.joinable()) {
    im.reader.request_stop();
    im.reader.join();
  }
  return im.status;
}

// Opens the descriptors, spawns the child, then starts one reader thread for the streams that have
// a line callback. Input comes from /dev/null, and a stream without a callback goes there too.
std::expected<ChildProcess, ProcessError> start_process(const ProcessSpec& spec, StartOptions options) {
  using namespace process_internal;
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
  // Our copies of the write ends must go, or the reader would never see the end of the output.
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
    // Set before the thread starts, so it cannot overwrite the reader's own report that it is
    // done. Without streams there is no reader for wait() to join.
    impl->reader_done = false;
    try {
      // A line limit of 0 is raised to 1. The raw pointer stays valid because Impl's destructor
      // joins the reader.
      impl->reader = std::jthread(read_lines, std::move(streams), std::max<std::size_t>(options.max_line, 1),
                                  std::move(options.on_output_end), impl.get());
    } catch (const std::system_error& e) {
      impl->reader_done = true;  // Impl's destructor kills and reaps the child
      return std::unexpected(ProcessError{ProcessFailure::WaitFailed, e.code(), e.what()});
    }
  }
  return ChildProcess(std::move(impl));
}

}  // namespace calyvane::platform
