/*
 * Turns SIGINT and SIGHUP into event loop callbacks through a signalfd. The signals are blocked
 * first and the mask is read back later, so the watch covers just those the calling thread really
 * holds. The loop's handler empties the descriptor before it runs the callback.
 */
#include "platform/gtk/terminal_signals.hpp"

#include <glib-unix.h>
#include <glib.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace calyvane::platform {

namespace {

sigset_t terminal_set() {
  sigset_t set;
  ::sigemptyset(&set);
  ::sigaddset(&set, SIGINT);
  ::sigaddset(&set, SIGHUP);
  return set;
}

struct Watch {
  int fd;
  std::function<void()> on_signal;
};

gboolean on_readable(gint fd, GIOCondition, gpointer data) {
  auto* watch = static_cast<Watch*>(data);
  signalfd_siginfo info;
  bool got = false;
  // Reads until the non-blocking descriptor is empty, so signals pending together make one call:
  // SIGINT plus SIGHUP give two records, one `on_signal`.
  for (;;) {
    ssize_t n = ::read(fd, &info, sizeof info);
    if (n == static_cast<ssize_t>(sizeof info)) {
      got = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  if (got && watch->on_signal) watch->on_signal();
  return G_SOURCE_CONTINUE;
}

}  // namespace

void hold_terminal_signals() {
  sigset_t set = terminal_set();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool watch_held_terminal_signals(std::function<void()> on_signal) {
  sigset_t held;
  ::pthread_sigmask(SIG_BLOCK, nullptr, &held);
  sigset_t wanted = terminal_set();
  sigset_t ours;
  ::sigemptyset(&ours);
  for (int sig : {SIGINT, SIGHUP}) {
    // An unblocked signal would still take its normal action, past the descriptor.
    if (::sigismember(&held, sig) == 1 && ::sigismember(&wanted, sig) == 1) ::sigaddset(&ours, sig);
  }
  // Nothing held counts as success: `on_signal` is dropped.
  if (::sigisemptyset(&ours)) return true;
  int fd = ::signalfd(-1, &ours, SFD_NONBLOCK | SFD_CLOEXEC);
  if (fd < 0) return false;
  // Lives as long as the process: the event loop reads it until the end.
  auto* watch = new Watch{fd, std::move(on_signal)};
  // Attaches to GLib's default main context.
  g_unix_fd_add(fd, G_IO_IN, on_readable, watch);
  return true;
}

}  // namespace calyvane::platform
