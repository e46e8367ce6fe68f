#pragma once
// The embed target lookup: the desktop window the video player's window is
// put into. In host mode it is Progman's visible WorkerW child; in legacy mode
// (CALYVANE_LEGACY_WALLPAPER present) the container of the application's own
// `main` window once it is attached behind the icons, found directly or by
// scanning the shell's windows, then the last target found, then a WorkerW
// found by the classic search.
#include <atomic>
#include <functional>
#include <optional>

#include "platform/clock.hpp"
#include "platform/win_desktop.hpp"

namespace calyvane::wallpaper {

struct EmbedLookup {
  win::WinDesktop& desktop;
  Clock& clock;
  // The player state's cached_embed_hwnd; null when there is no player state
  // (then nothing is cached and nothing is read back).
  std::atomic<win::Hwnd>* cached = nullptr;
  // The native handle of the application's `main` web-view window, none when
  // the window or its handle is missing.
  std::function<std::optional<win::Hwnd>()> main_window;
  // Legacy mode; read at every attempt. Unset: whether CALYVANE_LEGACY_WALLPAPER is present.
  std::function<bool()> legacy_mode;
};

inline constexpr int kEmbedLookupAttempts = 4;
inline constexpr Clock::Duration kEmbedLookupWait{150};
inline constexpr int kTopLevelWorkerScanLimit = 32;
inline constexpr int kWorkersAfterDefViewLimit = 8;

// Up to four attempts 150 ms apart on the lookup's clock; none when all fail.
// Blocks the calling (pool) thread for the waits.
std::optional<win::Hwnd> get_worker_hwnd(const EmbedLookup& lookup);

// True when the window's class is exactly "Progman" or "WorkerW".
bool is_shell_window(win::WindowTree& tree, win::Hwnd window);

// The legacy WorkerW search: asks Progman for its WorkerW (0x052C, 0, 0), then
// looks for the visible WorkerW that follows the window holding the icons.
std::optional<win::Hwnd> find_workerw(win::WinDesktop& desktop);

// One step of find_workerw's walk over the top-level windows: false stops
// the walk, with the result in `found`.
bool find_workerw_after_defview(win::WindowTree& tree, win::Hwnd top_level, std::optional<win::Hwnd>& found);

// One step of the shell child scan below `candidate`: remembers the first
// window of this process met (`first_own`) and stops (returns false) at one
// whose parent is the candidate itself (`direct`).
struct OwnChildSearch {
  win::Hwnd candidate = 0;
  std::optional<win::Hwnd> first_own;
  std::optional<win::Hwnd> direct;
};
bool find_own_child(win::WindowTree& tree, win::Hwnd window, OwnChildSearch& search);

}  // namespace calyvane::wallpaper
