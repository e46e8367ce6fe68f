/*
 * Finds the desktop window to embed into by trying a search several times with a wait between
 * tries. Each try runs either the single host-mode search or the legacy chain, and the first hit
 * ends the lookup. Whatever a search finds is stored through `lookup.cached`, which only the
 * legacy chain reads back. The two walk steps, find_workerw_after_defview and find_own_child,
 * return false to stop their caller's loop and hand the result over through a reference argument.
 */
#include "desktop/get_worker_hwnd.hpp"

#include <cstdlib>

#include "logging/log.hpp"
#include "desktop/desktop_shell.hpp"

namespace calyvane::wallpaper {

namespace {
constexpr std::string_view kGetWorkerHwndLog = "WALLPAPER";

// FindWindowEx looks at direct children only, so an icon view nested deeper does not count.
bool has_icon_view(win::WindowTree& tree, win::Hwnd window) {
  return tree.find_window_ex(window, 0, "SHELLDLL_DefView") != 0;
}

std::string class_of(win::WindowTree& tree, win::Hwnd window) { return tree.class_name(window).value_or(""); }

void remember(const EmbedLookup& lookup, win::Hwnd window) {
  if (lookup.cached) lookup.cached->store(window);
}

// Does not fall back to the cached window: a 0 here fails the attempt, and get_worker_hwnd waits
// and searches again.
std::optional<win::Hwnd> host_mode_attempt(const EmbedLookup& lookup) {
  const win::Hwnd worker = find_progman_workerw(lookup.desktop);
  if (worker == 0) {
    log::warn(kGetWorkerHwndLog, "Host-mode: find_progman_workerw() returned 0 — no embed target yet");
    return std::nullopt;
  }
  remember(lookup, worker);
  log::infof(kGetWorkerHwndLog, "Host-mode MPV embed target = Progman-child WorkerW: {}", worker);
  return worker;
}

std::optional<win::Hwnd> from_main_window(const EmbedLookup& lookup) {
  auto& tree = lookup.desktop;
  const std::optional<win::Hwnd> handle = lookup.main_window ? lookup.main_window() : std::nullopt;
  if (!handle || *handle == 0) return std::nullopt;
  const win::Hwnd parent1 = tree.get_parent(*handle);
  // Picks the window that sits directly below the shell. With main inside a container C inside a
  // WorkerW, parent1 is C, so C is the container and parent2 is the WorkerW. With main directly
  // inside the WorkerW, main is its own container, since returning parent1 would name the shell's
  // window. With no parent at all, parent2 is 0 too and the lookup yields none.
  const win::Hwnd container = (parent1 == 0 || is_shell_window(tree, parent1)) ? *handle : parent1;
  const win::Hwnd parent2 = tree.get_parent(container);
  if (parent2 != 0 && is_shell_window(tree, parent2)) {
    log::debugf(kGetWorkerHwndLog, "Computed embed HWND from main window: container={} parent={} parent_class={}", container,
                parent2, class_of(tree, parent2));
    remember(lookup, container);
    log::debugf(kGetWorkerHwndLog, "Embed HWND cached: {}", container);
    return container;
  }
  log::debugf(kGetWorkerHwndLog, "Main window not attached to shell yet: hwnd={} parent1={} parent2={}", *handle, parent1,
              parent2);
  return std::nullopt;
}

// Walks from the shell's side down to windows of this process, so it can succeed when main_window
// gives no handle. Progman is tried before the top-level WorkerW windows.
std::optional<win::Hwnd> shell_child_scan(const EmbedLookup& lookup) {
  auto& tree = lookup.desktop;
  std::vector<win::Hwnd> candidates;
  if (const win::Hwnd progman = tree.find_window_ex(0, 0, "Progman")) candidates.push_back(progman);
  win::Hwnd worker = 0;
  // Each call continues after the previous WorkerW. The limit ends the loop even if the window
  // order changes during the walk.
  for (int i = 0; i < kTopLevelWorkerScanLimit; ++i) {
    worker = tree.find_window_ex(0, worker, "WorkerW");
    if (worker == 0) break;
    candidates.push_back(worker);
  }
  for (const win::Hwnd candidate : candidates) {
    // A fresh search for each candidate, because `direct` is judged against that candidate and
    // `first_own` must not carry over from another.
    OwnChildSearch search{candidate};
    for (const win::Hwnd child : tree.enum_child_windows(candidate))
      if (!find_own_child(tree, child, search)) break;
    std::optional<win::Hwnd> result;
    // `direct` is tested first because a direct hit fills `first_own` as well. `first_own` alone
    // means that this process only has windows deeper in the tree.
    if (search.direct) {
      log::debugf(kGetWorkerHwndLog, "Found attached container as direct child: container={} shell_parent={} shell_class={}",
                  *search.direct, candidate, class_of(tree, candidate));
      result = search.direct;
    } else if (search.first_own) {
      log::debugf(kGetWorkerHwndLog, "Found attached descendant (fallback): hwnd={} shell_parent={} shell_class={}",
                  *search.first_own, candidate, class_of(tree, candidate));
      result = search.first_own;
    }
    if (result) {
      log::infof(kGetWorkerHwndLog, "Embed HWND found via shell child scan: {}", *result);
      remember(lookup, *result);
      log::debugf(kGetWorkerHwndLog, "Embed HWND cached (shell child scan): {}", *result);
      return result;
    }
  }
  return std::nullopt;
}

// The live searches come before the cache, so a container attached since the last lookup replaces
// the remembered one. find_workerw comes last, as it is the only step that sends Progman a
// message.
std::optional<win::Hwnd> legacy_mode_attempt(const EmbedLookup& lookup) {
  if (auto found = from_main_window(lookup)) return found;
  if (auto found = shell_child_scan(lookup)) return found;
  if (lookup.cached) {
    // A cached window that no longer exists (the shell restarted since) is
    // no target: skipping it lets the classic search find the new one.
    if (const win::Hwnd cached = lookup.cached->load(); cached != 0 && lookup.desktop.is_window(cached)) {
      log::debugf(kGetWorkerHwndLog, "Using cached embed HWND: {}", cached);
      return cached;
    }
  }
  log::info(kGetWorkerHwndLog, "No embed HWND available, falling back to WorkerW enumeration...");
  if (const auto worker = find_workerw(lookup.desktop)) {
    log::infof(kGetWorkerHwndLog, "WorkerW found via direct search (fallback): {}", *worker);
    remember(lookup, *worker);
    log::debugf(kGetWorkerHwndLog, "Embed HWND cached (fallback WorkerW): {}", *worker);
    return worker;
  }
  log::debug(kGetWorkerHwndLog, "WorkerW not found (wallpaper not attached?)");
  return std::nullopt;
}

// Only the presence of the variable counts, so a value of 0 turns legacy mode on as well.
bool legacy_from_environment() { return std::getenv("CALYVANE_LEGACY_WALLPAPER") != nullptr; }
}  // namespace

// The comparison is exact and case-sensitive; a window whose class name cannot be read is not a
// shell window.
bool is_shell_window(win::WindowTree& tree, win::Hwnd window) {
  const auto cls = tree.class_name(window);
  return cls && (*cls == "Progman" || *cls == "WorkerW");
}

std::optional<win::Hwnd> get_worker_hwnd(const EmbedLookup& lookup) {
  for (int attempt = 0; attempt < kEmbedLookupAttempts; ++attempt) {
    // Waits only between attempts: four attempts make three waits, 450 ms in all when every one
    // fails.
    if (attempt > 0) lookup.clock.sleep_for(kEmbedLookupWait);
    const bool legacy = lookup.legacy_mode ? lookup.legacy_mode() : legacy_from_environment();
    if (auto found = legacy ? legacy_mode_attempt(lookup) : host_mode_attempt(lookup)) return found;
  }
  return std::nullopt;
}

std::optional<win::Hwnd> find_workerw(win::WinDesktop& desktop) {
  const win::Hwnd progman = desktop.find_window_ex(0, 0, "Progman");
  if (progman == 0) {
    log::warn(kGetWorkerHwndLog, "Progman window not found");
    return std::nullopt;
  }
  log::debugf(kGetWorkerHwndLog, "Found Progman: {}", progman);
  // Sent before the enumeration, so that a WorkerW created in response is among the windows
  // walked. The result is not checked, because a suitable WorkerW may exist already; the 1000 ms
  // timeout keeps a hung shell from blocking the thread for good.
  desktop.send_message_timeout(progman, win::kWmSpawnWorker, 0, 0, win::kSmtoNormal, 1000);
  log::debug(kGetWorkerHwndLog, "Sent 0x052C message to Progman");
  std::optional<win::Hwnd> found;
  for (const win::Hwnd top : desktop.enum_windows())
    if (!find_workerw_after_defview(desktop, top, found)) break;
  if (found) {
    log::infof(kGetWorkerHwndLog, "WorkerW found via direct search: {}", *found);
  } else {
    log::warn(kGetWorkerHwndLog, "WorkerW not found after enumeration");
  }
  return found;
}

// Returns true to go on to the next top-level window, which includes the case where this one holds
// the icons but no WorkerW near it fits.
bool find_workerw_after_defview(win::WindowTree& tree, win::Hwnd top_level, std::optional<win::Hwnd>& found) {
  if (!has_icon_view(tree, top_level)) return true;
  // Starting after the icon host makes the search look only at windows behind it in Z-order. If a
  // hidden WorkerW and then a visible one without icons follow, the first is skipped and the
  // second is taken.
  win::Hwnd worker = top_level;
  for (int i = 0; i < kWorkersAfterDefViewLimit; ++i) {
    worker = tree.find_window_ex(0, worker, "WorkerW");
    if (worker == 0) break;
    const bool visible = tree.is_window_visible(worker);
    const bool icons = has_icon_view(tree, worker);
    if (visible && !icons) {
      log::debugf(kGetWorkerHwndLog, "Found WorkerW (next chain after SHELLDLL_DefView host): {}", worker);
      found = worker;
      return false;
    }
    log::debugf(kGetWorkerHwndLog, "Skipping WorkerW candidate {} (visible={}, has_icons={})", worker, visible, icons);
  }
  // When nothing behind the icon host fits, the window directly above it is tried under the same
  // conditions. Its class must be checked here, since GW_HWNDPREV returns whatever window is
  // there.
  const win::Hwnd above = tree.get_window(top_level, win::Relation::Prev);
  if (above == 0) return true;
  const bool is_worker = tree.class_name(above).value_or("") == "WorkerW";
  const bool visible = tree.is_window_visible(above);
  const bool icons = has_icon_view(tree, above);
  if (is_worker && visible && !icons) {
    log::debugf(kGetWorkerHwndLog, "Fallback WorkerW via GW_HWNDPREV: {}", above);
    found = above;
    return false;
  }
  log::debugf(kGetWorkerHwndLog, "Rejecting GW_HWNDPREV fallback {} (workerw={} visible={} has_icons={})", above, is_worker,
              visible, icons);
  return true;
}

bool find_own_child(win::WindowTree& tree, win::Hwnd window, OwnChildSearch& search) {
  // Windows of other processes, the shell's own among them, are passed over and the walk goes on.
  if (tree.window_process_id(window) != tree.current_process_id()) return true;
  if (!search.first_own) search.first_own = window;
  if (tree.get_parent(window) == search.candidate) {
    search.direct = window;
    return false;
  }
  return true;
}

}  // namespace calyvane::wallpaper
