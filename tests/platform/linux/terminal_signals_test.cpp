#include "platform/linux/terminal_signals.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

extern char** environ;

namespace calyvane::platform {
namespace {

// The calling thread's mask as it was, back after each test (a signal still
// pending is taken first, so that unblocking it ends nothing).
class MaskGuard {
 public:
  MaskGuard() { ::pthread_sigmask(SIG_BLOCK, nullptr, &old_); }
  ~MaskGuard() {
    sigset_t pending;
    ::sigpending(&pending);
    if (::sigismember(&pending, SIGINT) == 1 || ::sigismember(&pending, SIGHUP) == 1) {
      int fd = held_terminal_signal_fd();
      if (fd >= 0) {
        take_terminal_signals(fd);
        ::close(fd);
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t old_;
};

// The terminal signals (bit 0 SIGHUP, bit 1 SIGINT) a child started from
// this thread has blocked, read from its own status.
unsigned child_blocked_terminal_signals() {
  int out[2];
  if (::pipe(out) != 0) return ~0u;
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  ::posix_spawn_file_actions_addclose(&actions, out[0]);
  // Not through a shell: a shell may clear its mask.
  const char* argv[] = {"grep", "-h", "^SigBlk:", "/proc/self/status", nullptr};
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, "grep", &actions, nullptr, const_cast<char**>(argv), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  char buf[128];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  if (rc != 0) return ~0u;
  int status = 0;
  ::waitpid(pid, &status, 0);
  auto colon = text.find(':');
  if (colon == std::string::npos) return ~0u;
  return static_cast<unsigned>(std::stoull(text.substr(colon + 1), nullptr, 16) & 3u);
}

TEST(TerminalSignals, HeldSignalsReachTheDescriptorAndNotTheDefaultAction) {
  MaskGuard guard;
  hold_terminal_signals();
  int fd = held_terminal_signal_fd();
  ASSERT_GE(fd, 0);
  EXPECT_EQ(take_terminal_signals(fd), 0);
  // Directed at this thread: the process's other threads keep their masks.
  ::pthread_kill(::pthread_self(), SIGINT);
  ::pthread_kill(::pthread_self(), SIGHUP);
  pollfd p{fd, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 5000), 1);
  EXPECT_EQ(take_terminal_signals(fd), 2);
  EXPECT_EQ(take_terminal_signals(fd), 0);
  ::close(fd);
}

TEST(TerminalSignals, ChildrenInheritTheHoldUnlessOpenedForThem) {
  MaskGuard guard;
  sigset_t none;
  ::sigemptyset(&none);
  ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
  EXPECT_EQ(held_terminal_signal_fd(), -1) << "nothing held, nothing to watch";

  hold_terminal_signals();
  EXPECT_EQ(child_blocked_terminal_signals(), 3u) << "a web helper ignores the terminal";
  {
    TerminalSignalsOpen open;
    EXPECT_EQ(child_blocked_terminal_signals(), 0u) << "a program started for the user keeps them";
  }
  EXPECT_EQ(child_blocked_terminal_signals(), 3u) << "held again after the launch";
}

}  // namespace
}  // namespace calyvane::platform
