#include "desktop/fullscreen_detect.hpp"

#include "logging/log.hpp"

namespace calyvane::wallpaper {

namespace {
using win::Rect;

constexpr std::string_view kHostClass = "CalyvaneWallpaperHost";
constexpr int kGridColumns = 32;
constexpr int kGridRows = 18;
// Fewer than 548 of the 576 sample points (95 %) covered is not covered.
constexpr int kCoveredPercentLimit = 54'719;

// Class names are read into a 64-byte buffer: 63 characters at most.
std::optional<std::string> short_class_name(win::WindowTree& tree, win::Hwnd window) {
  auto cls = tree.class_name(window);
  if (cls && cls->size() > 63) cls->resize(63);
  return cls;
}

bool covers(const Rect& w, const Rect& r) {
  return w.left <= r.left && w.top <= r.top && w.right >= r.right && w.bottom >= r.bottom;
}

Rect intersect(const Rect& a, const Rect& b) {
  return Rect{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
              std::min(a.bottom, b.bottom)};
}

// A monitor takes part in a scoped judgement when the scope covers at least
// 5 % of it.
bool scope_counts(const Rect& scope, const Rect& monitor) {
  const Rect i = intersect(scope, monitor);
  if (i.width() <= 0 || i.height() <= 0) return false;
  const std::int64_t area = std::int64_t{i.width()} * i.height();
  const std::int64_t monitor_area = std::int64_t{monitor.width()} * monitor.height();
  return area >= monitor_area * 5 / 100;
}

bool region_covered(const Rect& region, const std::vector<Rect>& rects) {
  const std::int64_t w = region.width(), h = region.height();
  int count = 0;
  for (int j = 0; j < kGridRows; ++j) {
    const auto y = static_cast<std::int32_t>(region.top + ((2 * j + 1) * h) / (2 * kGridRows));
    for (int k = 0; k < kGridColumns; ++k) {
      const auto x = static_cast<std::int32_t>(region.left + ((2 * k + 1) * w) / (2 * kGridColumns));
      for (const Rect& r : rects) {
        if (r.contains(x, y)) {
          ++count;
          break;
        }
      }
    }
  }
  return count * 100 > kCoveredPercentLimit;
}
}  // namespace

void append_monitor_rect(std::vector<Rect>& list, const win::MonitorEntry& monitor) { list.push_back(monitor.rect); }

void collect_covering_window(win::WinDesktop& desktop, win::Hwnd window, CoveringWindows& out) {
  if (!desktop.is_window_visible(window) || desktop.is_iconic(window)) return;
  if (const auto cloaked = desktop.cloaked(window); cloaked && *cloaked != 0) return;
  const auto cls = short_class_name(desktop, window);
  if (cls && (*cls == kHostClass || *cls == "Progman" || *cls == "WorkerW")) return;
  if (desktop.get_ex_style(window) & win::kWsExTransparent) return;
  const std::uint32_t pid = desktop.window_process_id(window);
  if (pid == out.own_pid) {
    // Without a message: a title read by WM_GETTEXT would wait on the window's
    // own thread, which may be the one waiting for this detection.
    if (desktop.internal_window_text(window) == "Calyvane") return;
  } else if (pid != 0 && pid == out.player_pid) {
    return;
  }
  const auto rect = desktop.window_rect(window);
  if (!rect) {
    (void)desktop.last_error();
    return;
  }
  if (rect->left >= rect->right || rect->top >= rect->bottom) return;
  out.rects.push_back(*rect);
}

FullscreenAnswer detect_fullscreen(win::WinDesktop& desktop, std::optional<Rect> scope, std::uint32_t player_pid) {
  // 1. The desktop itself has the focus.
  if (const win::Hwnd fg = desktop.foreground_window(); fg != 0) {
    const auto cls = desktop.class_name(fg);
    if (cls && (*cls == "Progman" || *cls == "WorkerW")) return {};
  }

  // 2. The shell knows of an exclusive Direct3D application, wherever it is.
  if (const auto state = desktop.query_user_notification_state(); !state) {
    log::debugf("FULLSCREEN", "SHQueryUserNotificationState failed: {:#010x}",
                static_cast<std::uint32_t>(state.error()));
  } else if (*state == win::kQunsRunningD3dFullScreen) {
    return {true, FullscreenKind::D3DFullscreen};
  }

  // 3. The foreground window of another application.
  FullscreenKind candidate = FullscreenKind::DesktopCovered;
  const std::uint32_t own_pid = desktop.current_process_id();
  [&] {
    const win::Hwnd fg = desktop.foreground_window();
    if (fg == 0) return;
    if (short_class_name(desktop, fg) == std::optional<std::string>(kHostClass)) return;
    const std::uint32_t pid = desktop.window_process_id(fg);
    if (pid == own_pid) return;
    if (player_pid != 0 && pid == player_pid) return;
    const auto w = desktop.window_rect(fg);
    if (!w) {
      (void)desktop.last_error();
      return;
    }
    const auto info = desktop.monitor_info(desktop.monitor_from_window(fg, win::kMonitorDefaultToNearest));
    if (!info) return;
    const bool covers_monitor = covers(*w, info->monitor);
    if (!covers_monitor && !covers(*w, info->work)) return;
    if (scope && !scope_counts(*scope, info->monitor)) return;
    candidate = covers_monitor ? FullscreenKind::FullscreenApp : FullscreenKind::ForegroundCovers;
  }();
  if (candidate == FullscreenKind::FullscreenApp) return {true, FullscreenKind::FullscreenApp};

  // 4. The regions to judge.
  std::vector<Rect> monitors;
  monitors.reserve(4);
  for (const auto& m : desktop.enum_display_monitors()) append_monitor_rect(monitors, m);
  if (monitors.empty()) return {};
  std::vector<Rect> regions;
  if (!scope) {
    regions = monitors;
  } else {
    for (const Rect& m : monitors)
      if (scope_counts(*scope, m)) regions.push_back(intersect(*scope, m));
    if (regions.empty()) return {};
  }

  // 5. The windows that may cover them.
  CoveringWindows covering{own_pid, player_pid, {}};
  covering.rects.reserve(64);
  for (const win::Hwnd window : desktop.enum_windows()) collect_covering_window(desktop, window, covering);

  // 6. Every region must be covered at nearly every sample point.
  for (const Rect& region : regions) {
    if (region.width() <= 0 || region.height() <= 0) return {};
    if (!region_covered(region, covering.rects)) return {};
  }
  return {true, candidate};
}

}  // namespace calyvane::wallpaper
