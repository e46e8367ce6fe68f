#pragma once
// Ctrl+C and a closed terminal signal the whole foreground process group:
// the application and every helper the web engine started beside it. A web
// process hit while it is still starting dies before it has told the
// application its pid, and the engine then aborts the application, so a
// Ctrl+C at the wrong moment ended in a crash instead of the clean exit.
// The application therefore holds SIGINT and SIGHUP blocked in every
// thread, from the first line of main: the engine's helpers inherit the
// mask and ignore the terminal (they end with the application as always),
// and the application reads the two from a descriptor in its event loop.
// Our own children start in sessions of their own with an empty mask.
#include <signal.h>

namespace calyvane::platform {

// First thing in main, while the process is one thread.
void hold_terminal_signals();

// A non-blocking descriptor that becomes readable when a held terminal
// signal arrives for this process or this thread; -1 when none is held in
// this thread or the descriptor cannot be made.
int held_terminal_signal_fd();

// Reads every signal waiting on `fd`; how many there were.
int take_terminal_signals(int fd);

// Opens the terminal signals in this thread for its lifetime: a program the
// desktop starts for us (a browser, a file manager) inherits the mask and
// outlives us, and keeps the terminal's signals as it would anywhere. One
// arriving meanwhile goes to the application's handler on this thread.
class TerminalSignalsOpen {
 public:
  TerminalSignalsOpen();
  ~TerminalSignalsOpen();
  TerminalSignalsOpen(const TerminalSignalsOpen&) = delete;
  TerminalSignalsOpen& operator=(const TerminalSignalsOpen&) = delete;

 private:
  sigset_t old_;
};

}  // namespace calyvane::platform
