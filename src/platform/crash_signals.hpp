#pragma once
// The last resort of a crashing process: handlers of the fatal signals
// (segmentation fault, bus error, illegal instruction, arithmetic fault,
// abort, bad system call, trap) that run on an alternate stack, write one crash line to the day's
// log file and to standard error using only async-signal-safe calls, end the
// running player, and then let the process die of the signal.
#include <atomic>
#include <cstdint>
#include <filesystem>

namespace calyvane::platform {

struct FatalSignalConfig {
  // The logs folder (created with its parents at the crash if missing).
  std::filesystem::path logs_dir;
  // The player's process id, 0 when none runs.
  const std::atomic<std::uint32_t>* player_pid = nullptr;
  // Set by whoever already reported the crash (the terminate handler): the
  // abort that follows then writes no second line.
  const std::atomic<bool>* already_reported = nullptr;
};

// Installs the handlers for the whole process and an alternate signal stack
// for the calling thread. Called again, it replaces the configuration.
void install_fatal_signal_handlers(const FatalSignalConfig& config);

// Puts our handlers back on top of handlers that another component (the web
// engine's script runtime) installed over them since: theirs still runs
// first and may handle its own faults, but a fault they give up on writes
// the crash line, on the alternate stack. Called once the web engine has
// started, and again whenever it may have.
void reassert_fatal_signal_handlers();

// Gives the calling thread an alternate signal stack of its own, so that a
// stack overflow on it still reaches the handlers. The stack is switched off
// before its memory is released when the thread ends. A thread that already
// has a big enough one keeps it.
void install_alternate_signal_stack();

// True when the calling thread has an alternate signal stack switched on.
bool alternate_signal_stack_active();

// Ends a process (and the process group it leads) at once. Async-signal-safe.
void end_process_now(std::uint32_t pid);

// The local UTC offset now, in seconds, as the handlers will use it.
long current_utc_offset_seconds();

}  // namespace calyvane::platform
