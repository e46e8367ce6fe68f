/*
 * Blocks SIGINT and SIGHUP in the calling thread and lets them be read from a signalfd instead.
 * The hold must come before the descriptor is made, since that covers only those of the two which
 * are blocked at that moment.
 */
#include "platform/linux/terminal_signals.hpp"

#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>

namespace calyvane::platform {

namespace {

sigset_t terminal_set() {
  sigset_t set;
  ::sigemptyset(&set);
  ::sigaddset(&set, SIGINT);
  ::sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

void hold_terminal_signals() {
  sigset_t set = terminal_set();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int held_terminal_signal_fd() {
  sigset_t held;
  ::pthread_sigmask(SIG_BLOCK, nullptr, &held);
  sigset_t ours;
  ::sigemptyset(&ours);
  for (int sig : {SIGINT, SIGHUP}) {
    if (::sigismember(&held, sig) == 1) ::sigaddset(&ours, sig);
  }
  if (::sigisemptyset(&ours)) return -1;
  return ::signalfd(-1, &ours, SFD_NONBLOCK | SFD_CLOEXEC);
}

int take_terminal_signals(int fd) {
  int count = 0;
  signalfd_siginfo info;
  // Reads until the non-blocking descriptor is empty. Equal signals that are still pending merge
  // into one, so two quick Ctrl+C may count once.
  for (;;) {
    ssize_t n = ::read(fd, &info, sizeof info);
    if (n == static_cast<ssize_t>(sizeof info)) {
      ++count;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return count;
  }
}

TerminalSignalsOpen::TerminalSignalsOpen() {
  sigset_t set = terminal_set();
  ::pthread_sigmask(SIG_UNBLOCK, &set, &old_);
}

// Puts back the whole earlier mask, so a signal that was not held before is not held afterwards.
TerminalSignalsOpen::~TerminalSignalsOpen() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

}  // namespace calyvane::platform
