#pragma once
// Process-wide settings the web engine reads once, when its first web
// context comes up: call first thing in main, before any thread exists (the
// wallpaper host processes inherit them).

namespace calyvane::platform {

// The engine's system-wide memory watcher wakes every few seconds for as
// long as the process lives, to read the kernel's memory counters and warn
// the web processes when the whole machine runs short; it was about half of
// what the idle application cost. Our pages are few and of a known size
// (the settings popup, one wallpaper page per monitor), so it stays off.
void settle_webkit_environment();

}  // namespace calyvane::platform
