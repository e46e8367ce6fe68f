// The pipes between us and a child on Linux: made above the standard
// descriptors, read with poll so that neither output can block the other,
// capped, fed input without SIGPIPE ending us; run_process's loop over them,
// and the reader thread that turns a long-lived child's output into lines.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "logging/log.hpp"
#include "platform/linux/process_linux_internal.hpp"
#include "platform/thread_name.hpp"

namespace calyvane::platform {

namespace process_internal {

namespace {

// Keeps the flags already set and adds O_NONBLOCK. drain_capture and the input loop of run_process
// run until EAGAIN; on a blocking pipe they would stall there, and the time limit and the stop
// would go unchecked.
void set_nonblocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Ends and reaps a child on every way out of run_process, exceptions included.
struct ChildGuard {
  pid_t pid = -1;
  bool reaped = false;
  ExitStatus status;
  // Works once: a second call, or a pid that was never set, does nothing. A pid of 0 or below must
  // not reach kill, where it addresses whole groups.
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
    // True comes back at most once per child, so run_process sets its drain grace once and does
    // not push it back on each pass.
    if (reaped) return false;
    switch (child_state(pid)) {
      case ChildState::Running: return false;
      case ChildState::Exited:
        status = reap(pid);
        break;
      // Somebody else took the status, so ours keeps its default; the child still counts as
      // reaped, or the loop would never finish.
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
    // A SIGPIPE raised while blocked is still pending and would strike as soon as the old mask
    // returns, so it is taken first, without waiting. If the caller had SIGPIPE blocked already, a
    // pending one may be the caller's and is left alone.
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

// `into` and `truncated` point into the caller's result, which must outlive this.
struct Capture {
  ChildFd fd;
  std::string* into;
  bool* truncated;
  bool open() const { return fd.valid(); }
};

// Reads what is there; false at end of stream (or on a read error).
bool drain_capture(Capture& c, std::size_t cap, char* buf, std::size_t buf_size) {
  for (;;) {
    ssize_t r = ::read(c.fd.get(), buf, buf_size);
    if (r > 0) {
      std::size_t n = static_cast<std::size_t>(r);
      // Bytes past the cap are read and dropped, so that the child does not block on a full pipe.
      // With cap 10 and 8 bytes held, a read of 5 finds room for 2: two are appended and truncated
      // is set. Filling the cap exactly does not set it.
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

// A throwing handler costs only its own line: the exception is logged here and reading goes on.
void deliver_line(LineStream& s, std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  try {
    s.on_line(line);
  } catch (const std::exception& e) {
    log::error("PROCESS", "output line handler failed", {{"error", e.what()}});
  } catch (...) {
    log::error("PROCESS", "output line handler failed");
  }
}

// Lines may span chunks, so `partial` and `cut` carry over between calls. With max_line 5, "abc"
// and then "defgh\nxy" deliver "abcde" and leave "xy" waiting. Had "defgh" come without its
// newline, "abcde" would go out at once, with `cut` set until the next newline, which then
// delivers nothing more.
void feed_lines(LineStream& s, std::string_view chunk, std::size_t max_line) {
  while (!chunk.empty()) {
    auto nl = chunk.find('\n');
    std::string_view piece = chunk.substr(0, nl);
    if (!s.cut) {
      std::size_t room = max_line > s.partial.size() ? max_line - s.partial.size() : 0;
      s.partial.append(piece.substr(0, std::min(room, piece.size())));
      if (piece.size() > room && nl == std::string_view::npos) {
        deliver_line(s, s.partial);  // an over-long line: deliver what fits, drop the rest
        s.partial.clear();
        s.cut = true;
      }
    }
    if (nl == std::string_view::npos) break;
    if (!s.cut) deliver_line(s, s.partial);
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
  // Declared after stop_event, so it is destroyed first and cannot write to a closed descriptor.
  // If the stop was already requested, it runs right here.
  std::stop_callback on_stop(st, [&stop_event] {
    if (stop_event.valid()) (void)!::eventfd_write(stop_event.get(), 1);
  });
  const int timeout = stop_event.valid() ? -1 : 100;
  while (!st.stop_requested()) {
    // Room for two open streams and the stop event; callers must not pass more.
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
    // The stop wins over output that is ready at the same time: what is still in the pipes stays
    // unread.
    if (outputs < n && (fds[outputs].revents & POLLIN)) break;  // stopped
    // Walks the streams in the order used to fill fds and skips the same closed ones, so `i` stays
    // in step. A stream closed below has already used its slot.
    nfds_t i = 0;
    for (auto& s : streams) {
      if (!s.fd.valid()) continue;
      short re = fds[i++].revents;
      if (!(re & (POLLIN | POLLHUP | POLLERR))) continue;
      // One read per wake-up: poll has reported data or the end, so this does not block even on a
      // blocking descriptor.
      ssize_t r = ::read(s.fd.get(), buf.data(), buf.size());
      if (r > 0) {
        feed_lines(s, std::string_view(buf.data(), static_cast<std::size_t>(r)), max_line);
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        // The last line may lack its newline. A cut line has already delivered the part that fits.
        if (!s.partial.empty() && !s.cut) deliver_line(s, s.partial);
        s.partial.clear();
        s.fd.reset();
      }
    }
  }
}

}  // namespace

bool lift_above_stdio(ChildFd& fd) {
  if (fd.get() > 2) return true;
  int lifted = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
  if (lifted < 0) return false;
  // The move assignment closes the low descriptor after the duplicate exists.
  fd = ChildFd(lifted);
  return true;
}

bool make_pipe(ChildFd& read_end, ChildFd& write_end) {
  int fds[2];
  // Close-on-exec keeps these ends out of other programs we start; a stray write end there would
  // hold back the end of the stream.
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  read_end = ChildFd(fds[0]);
  write_end = ChildFd(fds[1]);
  return lift_above_stdio(read_end) && lift_above_stdio(write_end);
}

void read_lines(std::stop_token st, std::vector<LineStream> streams, std::size_t max_line,
                std::function<void()> on_end, ChildProcess::Impl* impl) {
  set_current_thread_name("cv-child-out");
  try {
    pump_lines(st, streams, max_line);
    // Also runs after a stop, but not when pump_lines threw.
    if (on_end) on_end();
  } catch (const std::exception& e) {
    log::error("PROCESS", "child output reader failed", {{"error", e.what()}});
  } catch (...) {
    log::error("PROCESS", "child output reader failed");
  }
  {
    // Set under the lock, so that a waiter between its check and its sleep cannot miss the notify.
    // `impl` must live until that notify has returned.
    std::lock_guard lock(impl->reader_mutex);
    impl->reader_done = true;
  }
  impl->reader_cv.notify_all();
}

}  // namespace process_internal

std::expected<RunOutput, ProcessError> run_process(const ProcessSpec& spec, const RunOptions& options) {
  using namespace process_internal;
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

  // Returns once the program runs or has failed to start. The pid is the guard's, so the exit
  // awaited below is the guard's too.
  auto spawned = spawn(*prepared, in_r.get(), out_w.get(), err_w.get());
  if (!spawned) return std::unexpected(spawned.error());
  ChildGuard child{spawned->pid};
  // Our copies of the child's ends must go: an open write end here would keep the outputs from
  // ever ending, and an open in_r would hide that the child closed its input.
  in_r.reset();
  out_w.reset();
  err_w.reset();

  ChildFd pidfd(open_pidfd(child.pid));
  // Without a pidfd nothing wakes poll at the exit, so the child is checked every 20 ms. A stop
  // token has no descriptor either, hence the 50 ms below.
  const int idle_poll_ms = pidfd.valid() ? -1 : 20;
  const int stop_poll_ms = options.stop.stop_possible() ? 50 : -1;
  // Negative means no limit: (-1, 50) gives 50, (20, 50) gives 20, (-1, -1) stays -1.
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
    // A view, not a copy: the caller's data must stay unchanged until we return.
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
    // Not a failure: the result goes back with the output read so far.
    if (child.reaped && drain_until && now >= *drain_until) break;
    // The stop and the time limit count only until the child is reaped; after that its result is
    // kept even if either comes during the drain. On both returns the captured output is dropped.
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
    // Its revents are not looked at: it only wakes poll, and reap_if_exited at the top of the loop
    // does the rest.
    if (!child.reaped && pidfd.valid()) fds[n++] = {pidfd.get(), POLLIN, 0};

    int timeout = child.reaped ? poll_timeout_ms(now, drain_until, -1)
                               : poll_timeout_ms(now, deadline, min_ms(idle_poll_ms, stop_poll_ms));
    if (!child.reaped && !pidfd.valid() && timeout < 0) timeout = 20;
    int ready = ::poll(fds, n, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      // Saved first, since the calls in kill_and_reap may overwrite errno.
      int e = errno;
      child.kill_and_reap();
      return std::unexpected(system_failure(ProcessFailure::WaitFailed, e));
    }
    // POLLHUP can come without POLLIN, when the writers are gone and nothing is left; the read
    // then returns 0 and the stream is closed.
    if (out_i >= 0 && (fds[out_i].revents & (POLLIN | POLLHUP | POLLERR))) {
      if (!drain_capture(out, options.output_cap, buf.data(), buf.size())) out.fd.reset();
    }
    if (err_i >= 0 && (fds[err_i].revents & (POLLIN | POLLHUP | POLLERR))) {
      if (!drain_capture(err, options.output_cap, buf.data(), buf.size())) err.fd.reset();
    }
    if (in_i >= 0 && (fds[in_i].revents & (POLLOUT | POLLHUP | POLLERR))) {
      for (;;) {
        // Input of 150000 bytes goes as 65536, 65536 and 18928 if each write is taken whole; after
        // a short write the next one starts where it ended.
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
        // The pipe is full: the rest stays in pending_input until poll reports room again.
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        in_w.reset();  // the child closed its input: the rest is not wanted
        break;
      }
    }
  }
  result.status = child.status;
  return result;
}

}  // namespace calyvane::platform
