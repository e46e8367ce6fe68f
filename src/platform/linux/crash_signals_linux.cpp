#include "platform/crash_signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace calyvane::platform {

namespace {

constexpr std::size_t kPathMax = 4096;
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS, SIGTRAP};

// Everything the handler needs, prepared before any crash: nothing is
// allocated or looked up inside the handler.
struct State {
  char logs_dir[kPathMax] = {};
  const std::atomic<std::uint32_t>* player_pid = nullptr;
  const std::atomic<bool>* already_reported = nullptr;
  long utc_offset = 0;
};
State g_state;
std::atomic<bool> g_in_handler{false};
std::atomic<bool> g_installed{false};

// A fixed buffer with appends that never overflow.
struct Buf {
  char data[kPathMax + 512];
  std::size_t len = 0;
  void put(const char* s) {
    while (*s && len + 1 < sizeof(data)) data[len++] = *s++;
  }
  void put_num(long v, int width) {
    char tmp[24];
    int n = 0;
    bool neg = v < 0;
    unsigned long u = neg ? static_cast<unsigned long>(-v) : static_cast<unsigned long>(v);
    do {
      tmp[n++] = static_cast<char>('0' + u % 10);
      u /= 10;
    } while (u && n < 20);
    while (n < width && n < 20) tmp[n++] = '0';
    if (neg && len + 1 < sizeof(data)) data[len++] = '-';
    while (n > 0 && len + 1 < sizeof(data)) data[len++] = tmp[--n];
  }
  void terminate() { data[len] = '\0'; }
};

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civil_from_days(long z, long& y, unsigned& m, unsigned& d) {
  z += 719468;
  const long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<long>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
}

const char* signal_name(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    case SIGSYS: return "SIGSYS";
    case SIGTRAP: return "SIGTRAP";
  }
  return "unknown";
}

void make_dirs(const char* path) {
  char part[kPathMax];
  std::size_t n = 0;
  for (const char* p = path; *p && n + 1 < sizeof(part); ++p) {
    part[n++] = *p;
    if (*p == '/' && n > 1) {
      part[n] = '\0';
      ::mkdir(part, 0755);
    }
  }
  part[n] = '\0';
  if (n) ::mkdir(part, 0755);
}

void write_all_raw(int fd, const char* data, std::size_t len) {
  while (len > 0) {
    ssize_t w = ::write(fd, data, len);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    data += w;
    len -= static_cast<std::size_t>(w);
  }
}

void on_fatal_signal(int sig, siginfo_t*, void*) {
  const int saved_errno = errno;
  const bool first = !g_in_handler.exchange(true);
  const bool reported = g_state.already_reported && g_state.already_reported->load();
  if (first && !reported) {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    const long local = static_cast<long>(ts.tv_sec) + g_state.utc_offset;
    long days = local / 86400;
    long secs = local % 86400;
    if (secs < 0) {
      secs += 86400;
      --days;
    }
    long y = 0;
    unsigned m = 0, d = 0;
    civil_from_days(days, y, m, d);

    Buf date;
    date.put_num(y, 4);
    date.put("-");
    date.put_num(m, 2);
    date.put("-");
    date.put_num(d, 2);
    date.terminate();

    Buf line;
    line.put("[");
    line.put(date.data);
    line.put("T");
    line.put_num(secs / 3600, 2);
    line.put(":");
    line.put_num(secs / 60 % 60, 2);
    line.put(":");
    line.put_num(secs % 60, 2);
    line.put(".");
    line.put_num(ts.tv_nsec / 1000000, 3);
    const long off = g_state.utc_offset;
    line.put(off < 0 ? "-" : "+");
    line.put_num((off < 0 ? -off : off) / 3600, 2);
    line.put(":");
    line.put_num((off < 0 ? -off : off) / 60 % 60, 2);
    line.put("] [ERROR] [STARTUP] PANIC: Calyvane crashed unexpectedly | {\"panic_file\":\"<signal>\",\"panic_line\":0,"
             "\"panic_column\":0,\"panic_payload\":\"fatal signal ");
    line.put(signal_name(sig));
    line.put("\"}\n");

    if (g_state.logs_dir[0]) {
      make_dirs(g_state.logs_dir);
      Buf path;
      path.put(g_state.logs_dir);
      path.put("/calyvane-");
      path.put(date.data);
      path.put(".log");
      path.terminate();
      int fd = ::open(path.data, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
      if (fd >= 0) {
        write_all_raw(fd, line.data, line.len);
        ::close(fd);
      }
    }
    write_all_raw(STDERR_FILENO, line.data, line.len);
    write_all_raw(STDERR_FILENO, "\n", 1);
  }
  if (first && g_state.player_pid) end_process_now(g_state.player_pid->load());
  errno = saved_errno;
  // Die of the same signal, with its default action.
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}


// Handlers that other components (the web engine's script runtime, for
// one) installed over ours after we did. Theirs runs first, since some
// faults are theirs to handle (guard pages of their own); when theirs
// returns with its disposition still in place the fault was handled and the
// program resumes. When it gives the signal up (it calls the handler it
// replaced, which is ours, or puts the default back), the crash line is
// written as for any other crash. Ours runs on the alternate stack, so a
// stack overflow still gets its line even though theirs asked for none.
struct sigaction g_foreign[NSIG];
std::atomic<bool> g_has_foreign[NSIG];

bool is_ours(const struct sigaction& sa);

void on_chained_signal(int sig, siginfo_t* info, void* context) {
  if (sig > 0 && sig < NSIG && g_has_foreign[sig].load()) {
    const struct sigaction& theirs = g_foreign[sig];
    if (theirs.sa_flags & SA_SIGINFO) {
      if (theirs.sa_sigaction) theirs.sa_sigaction(sig, info, context);
    } else if (theirs.sa_handler != SIG_DFL && theirs.sa_handler != SIG_IGN && theirs.sa_handler) {
      theirs.sa_handler(sig);
    }
    struct sigaction now {};
    if (::sigaction(sig, nullptr, &now) == 0 && is_ours(now)) return;  // handled by them: resume
  }
  on_fatal_signal(sig, info, context);
}

bool is_ours(const struct sigaction& sa) {
  return (sa.sa_flags & SA_SIGINFO) && (sa.sa_sigaction == on_fatal_signal || sa.sa_sigaction == on_chained_signal);
}

}  // namespace

long current_utc_offset_seconds() {
  time_t now = ::time(nullptr);
  struct tm local {};
  if (!::localtime_r(&now, &local)) return 0;
  return local.tm_gmtoff;
}

namespace {

// The calling thread's alternate signal stack. It is switched off before its
// memory goes at the end of the thread: a signal during the rest of the
// thread's teardown then runs on the ordinary stack instead of freed memory,
// and a sanitizer that unmaps "its" alternate stack at thread exit finds none.
class AlternateStack {
 public:
  static constexpr std::size_t kSize = 64 * 1024;  // the handler's buffers with room to spare

  void install() {
    if (memory_) return;
    stack_t current{};
    if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) && current.ss_size >= kSize) {
      return;  // the thread already has one (a sanitizer's, or a runtime's) that is big enough
    }
    memory_ = std::make_unique<char[]>(kSize);
    stack_t ss{};
    ss.ss_sp = memory_.get();
    ss.ss_size = kSize;
    ss.ss_flags = 0;
    if (::sigaltstack(&ss, nullptr) != 0) memory_.reset();
  }

  ~AlternateStack() {
    if (!memory_) return;
    stack_t current{};
    if (::sigaltstack(nullptr, &current) == 0 && current.ss_sp == memory_.get()) {
      stack_t off{};
      off.ss_flags = SS_DISABLE;
      ::sigaltstack(&off, nullptr);
    }
  }

 private:
  std::unique_ptr<char[]> memory_;
};

}  // namespace

void install_alternate_signal_stack() {
  thread_local AlternateStack stack;
  stack.install();
}

bool alternate_signal_stack_active() {
  stack_t current{};
  return ::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE);
}

void install_fatal_signal_handlers(const FatalSignalConfig& config) {
  const std::string dir = config.logs_dir.string();
  std::memset(g_state.logs_dir, 0, sizeof(g_state.logs_dir));
  if (dir.size() < kPathMax) std::memcpy(g_state.logs_dir, dir.data(), dir.size());
  g_state.player_pid = config.player_pid;
  g_state.already_reported = config.already_reported;
  g_state.utc_offset = current_utc_offset_seconds();
  install_alternate_signal_stack();
  struct sigaction sa {};
  sa.sa_sigaction = on_fatal_signal;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (int sig : kSignals) ::sigaction(sig, &sa, nullptr);
  g_installed.store(true);
}

void reassert_fatal_signal_handlers() {
  if (!g_installed.load()) return;  // nothing of ours to put back
  install_alternate_signal_stack();
  for (int sig : kSignals) {
    struct sigaction current {};
    if (::sigaction(sig, nullptr, &current) != 0 || is_ours(current)) continue;
    const bool foreign = (current.sa_flags & SA_SIGINFO) ? current.sa_sigaction != nullptr
                                                         : (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN);
    if (foreign) {
      g_foreign[sig] = current;
      g_has_foreign[sig].store(true);
    }
    struct sigaction sa {};
    sa.sa_sigaction = foreign ? on_chained_signal : on_fatal_signal;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sa.sa_mask = current.sa_mask;
    ::sigaction(sig, &sa, nullptr);
  }
}

void end_process_now(std::uint32_t pid) {
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT32_MAX)) return;
  const auto p = static_cast<pid_t>(pid);
  ::kill(-p, SIGKILL);  // its group, when it leads one
  ::kill(p, SIGKILL);
}

}  // namespace calyvane::platform
