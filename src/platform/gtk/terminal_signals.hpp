#pragma once
// Ctrl+C and a closed terminal signal the whole foreground process group:
// the application and every helper the web engine started beside it. A web
// process hit while it is still starting dies before it has told the
// application its pid, and the engine then aborts the application, so a
// Ctrl+C at the wrong moment ended in a crash instead of the clean exit.
// The application therefore holds SIGINT and SIGHUP blocked in every
// thread, from the first line of main: the engine's helpers inherit the
// mask and ignore the terminal, and end with the application as always;
// the application reads the two from a descriptor in its event loop and
// exits cleanly. Our own children are started in sessions of their own
// with an empty mask and are not touched.
#include <functional>

namespace calyvane::platform {

// First thing in main, while the process is one thread.
void hold_terminal_signals();

// Calls `on_signal` on the event loop's thread for each held signal that
// arrives; nothing when none are held. Returns false when the descriptor
// could not be made (the signals then stay pending).
bool watch_held_terminal_signals(std::function<void()> on_signal);

}  // namespace calyvane::platform
