#pragma once
// The three operations on the shell's desktop windows that the host, the
// embed target lookup, the re-attachment and the start-up restore share.
#include <cstdint>
#include <functional>
#include <string>

#include "platform/win_desktop.hpp"

namespace calyvane::wallpaper {

// Receives a DPI diagnostics line. Without one, the line goes to the log
// target DPIDIAG at info level.
using DiagLine = std::function<void(const std::string&)>;

// Sets the calling thread's DPI awareness to per-monitor v2 and returns the
// previous context.
std::intptr_t set_thread_pmv2(win::WinDesktop& desktop, const DiagLine& diag = {});

// Asks Progman to create its wallpaper WorkerW (message 0x052C, 0xD, 1, with
// a 1 s send time-out). Nothing happens without Progman.
void spawn_workerw(win::WinDesktop& desktop, const DiagLine& diag = {});

// The first visible WorkerW child of Progman among its first 20 WorkerW
// children; 0 when there is none or no Progman.
win::Hwnd find_progman_workerw(win::WindowTree& tree);

}  // namespace calyvane::wallpaper
