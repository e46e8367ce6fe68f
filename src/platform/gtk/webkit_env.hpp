#pragma once
// Process-wide settings the web engine reads once, when its first web
// context comes up: call first thing in main, before any thread exists (the
// wallpaper host processes inherit them).

namespace calyvane::platform {

// The engine's system-wide memory watcher wakes every few seconds for good
// to read the kernel's memory counters, and was about half of what the idle
// application cost. It stays off unless the environment asks for it; each
// web process still watches its own footprint against its memory limit and
// frees its caches when it grows past it.
void settle_webkit_environment();

}  // namespace calyvane::platform
