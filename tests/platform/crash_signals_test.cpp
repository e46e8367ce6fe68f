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

