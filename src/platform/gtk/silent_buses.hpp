#pragma once
// The toolkit and the web view reach the session and system buses on the
// main thread (the accessibility bridge, the file-transfer portal, the web
// engine's memory monitor) and wait for them without a limit: a bus daemon
// that accepts connections and never answers would hold the start, or the
// event loop later, there for good. Before the toolkit starts, each bus is
// asked once, on a thread of its own and for a few seconds at most; a bus
// that keeps silent is left for this run (and its children): every later
// attempt to reach it fails at once, as without that bus (without the
// session bus: no tray icon, no desktop background written; without the
// system bus: no sleep or lock watch).

namespace calyvane::platform {

// Main thread, before the toolkit starts (the worker threads that exist by
// then do not read the environment).
void leave_silent_buses();

}  // namespace calyvane::platform
