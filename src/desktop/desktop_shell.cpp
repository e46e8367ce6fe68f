/*
 * Prepares the thread's DPI mode and deals with the WorkerW windows under Progman. spawn_workerw
 * only sends the request; whether a window appeared is found out by calling find_progman_workerw
 * afterwards. Progman is looked up anew in each call.
 */
#include "desktop/desktop_shell.hpp"

#include "logging/log.hpp"

namespace calyvane::wallpaper {

namespace {
void emit(const DiagLine& diag, const std::string& line) {
  if (diag) {
    diag(line);
  } else {
    log::info("DPIDIAG", line);
  }
}
}  // namespace

// The result is reported but not judged, so a caller that depends on the switch must look at the
// returned value.
std::intptr_t set_thread_pmv2(win::WinDesktop& desktop, const DiagLine& diag) {
  const std::intptr_t prev = desktop.set_thread_dpi_awareness_context(win::kDpiContextPerMonitorAwareV2);
  emit(diag, fmt::format("set_thread_pmv2: SetThreadDpiAwarenessContext(PMv2) -> prev={:#x}",
                         static_cast<std::uintptr_t>(prev)));
  return prev;
}

void spawn_workerw(win::WinDesktop& desktop, const DiagLine& diag) {
  const win::Hwnd progman = desktop.find_window_ex(0, 0, "Progman");
  if (progman == 0) return;
  // The answer is only reported: a shell that does not answer in time still
  // gets its chance through the later lookups.
  const auto answer = desktop.send_message_timeout(progman, win::kWmSpawnWorker, 0xD, 1, win::kSmtoNormal, 1000);
  emit(diag, fmt::format("[spawn_workerw] sent 0x052C(0xD,0x1) to Progman, res={}", answer ? 1 : 0));
}

win::Hwnd find_progman_workerw(win::WindowTree& tree) {
  const win::Hwnd progman = tree.find_window_ex(0, 0, "Progman");
  if (progman == 0) return 0;
  win::Hwnd worker = 0;
  for (int seen = 0; seen < 20; ++seen) {
    // The previous child is the starting point for the next search; 0 starts at the first one.
    worker = tree.find_window_ex(progman, worker, "WorkerW");
    if (worker == 0) return 0;
    if (tree.is_window_visible(worker)) return worker;
  }
  return 0;
}

}  // namespace calyvane::wallpaper
