// The alternate signal stack of a guarded thread.
#include "platform/crash_signals.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace calyvane::platform {
namespace {

// Records, when its thread ends, whether an alternate stack is still
// switched on. Constructed before the stack is installed, so it is destroyed
// after the stack's own thread-local owner.
struct EndOfThreadProbe {
  bool* seen_active;
  ~EndOfThreadProbe() { *seen_active = alternate_signal_stack_active(); }
};

TEST(AlternateSignalStack, IsSwitchedOffBeforeItsMemoryGoesAtThreadEnd) {
  bool active_while_running = false;
  bool active_at_end = true;
  std::thread([&] {
    thread_local EndOfThreadProbe probe{&active_at_end};
    (void)probe;
    install_alternate_signal_stack();
    install_alternate_signal_stack();  // a second call changes nothing
    active_while_running = alternate_signal_stack_active();
  }).join();
  EXPECT_TRUE(active_while_running);
  EXPECT_FALSE(active_at_end);
}

}  // namespace
}  // namespace calyvane::platform

namespace calyvane::platform {
namespace {

// A stand-in for a web engine's script runtime: it installs its own fault
// handler over ours (without an alternate stack), handles the faults it
// expects, and hands the others to the handler it replaced.
struct sigaction g_engine_previous;
std::atomic<bool> g_engine_expects_fault{false};

void engine_handler(int sig, siginfo_t* info, void* context) {
  if (g_engine_expects_fault.exchange(false)) return;
  if (g_engine_previous.sa_flags & SA_SIGINFO) {
    g_engine_previous.sa_sigaction(sig, info, context);
  } else {
    ::signal(sig, SIG_DFL);
  }
}

void install_engine_handler() {
  struct sigaction sa {};
  sa.sa_sigaction = engine_handler;
  sa.sa_flags = SA_SIGINFO;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGSEGV, &sa, &g_engine_previous);
}

volatile int g_depth_limit = 1 << 30;

int overflow_the_stack(int depth) {
  volatile char frame[4096];
  frame[0] = static_cast<char>(depth);
  if (depth > g_depth_limit) return 0;
  return overflow_the_stack(depth + 1) + frame[0];
}

class ForeignHandlerDeathTest : public ::testing::Test {
 protected:
  std::string logs_ = ::testing::TempDir() + "calyvane-crash-signals-" + std::to_string(::getpid());
  std::atomic<std::uint32_t> no_player_{0};
  std::atomic<bool> not_reported_{false};
  void install_ours() { install_fatal_signal_handlers({logs_, &no_player_, &not_reported_}); }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(logs_, ec);
  }
};

TEST_F(ForeignHandlerDeathTest, AStackOverflowUnderTheEnginesHandlerStillWritesTheCrashLine) {
  EXPECT_EXIT(
      {
        install_ours();
        install_engine_handler();
        reassert_fatal_signal_handlers();
        overflow_the_stack(1);
      },
      ::testing::KilledBySignal(SIGSEGV), "PANIC: Calyvane crashed unexpectedly .*fatal signal SIGSEGV");
}

TEST_F(ForeignHandlerDeathTest, AFaultTheEngineHandlesLetsTheProgramGoOn) {
  EXPECT_EXIT(
      {
        install_ours();
        install_engine_handler();
        reassert_fatal_signal_handlers();
        g_engine_expects_fault = true;
        ::raise(SIGSEGV);
        std::fputs("went on\n", stderr);
        // Not exit(): the child of the fork has only this thread, and the
        // destructors of long-lived threads an earlier test of the process
        // started would wait for threads that exist only in the parent.
        std::fflush(stderr);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "^went on\n$");
}

}  // namespace
}  // namespace calyvane::platform
