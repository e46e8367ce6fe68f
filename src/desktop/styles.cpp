#include "desktop/styles.hpp"

#include "logging/log.hpp"
#include "desktop/get_worker_hwnd.hpp"

namespace calyvane::wallpaper {

namespace {
constexpr std::string_view kStylesLog = "WALLPAPER";

// The container is the window's parent unless that parent is the desktop
// itself: the desktop window (a top-level window that carries WS_CHILD names
// it), Progman or a WorkerW. Once the plug-in has put the window behind the
// icons and the attach styles made it a child, its parent is the shell's
// WorkerW, and moving or clipping that would move the shell's window, not
// ours; the window is then its own container.
win::Hwnd container_of(win::WindowTree& tree, win::Hwnd window) {
  const win::Hwnd parent = tree.get_parent(window);
  if (parent == 0 || parent == tree.desktop_window() || is_shell_window(tree, parent)) return window;
  return parent;
}

void refresh_frame(win::WindowTree& tree, win::Hwnd container) {
  tree.set_window_pos(container, 0, 0, 0, 0, 0, kFrameChangedFlags);  // failure changes nothing visible
}
}  // namespace

MonitorRect virtual_screen_bounds(win::Displays& displays) {
  MonitorRect r{displays.system_metric(win::kSmXVirtualScreen), displays.system_metric(win::kSmYVirtualScreen),
                displays.system_metric(win::kSmCxVirtualScreen), displays.system_metric(win::kSmCyVirtualScreen)};
  log::debugf(kStylesLog, "Virtual screen bounds: x={}, y={}, width={}, height={}", r.x, r.y, r.width, r.height);
  return r;
}

std::optional<MonitorRect> primary_monitor_bounds(win::Displays& displays, win::Hwnd window) {
  const win::Hmonitor monitor = displays.monitor_from_window(window, win::kMonitorDefaultToPrimary);
  const auto info = displays.monitor_info(monitor);
  if (!info) {
    log::info(kStylesLog, "Failed to get monitor info for bounds");
    return std::nullopt;
  }
  MonitorRect r{info->monitor.left, info->monitor.top, info->monitor.width(), info->monitor.height()};
  log::debugf(kStylesLog, "Primary monitor bounds: x={}, y={}, {}x{}", r.x, r.y, r.width, r.height);
  return r;
}

void apply_attach_styles(win::WinDesktop& desktop, std::optional<win::Hwnd> window) {
  if (!window) return;
  log::info(kStylesLog, "Applying styles to container HWND (not webview)");
  const win::Hwnd container = container_of(desktop, *window);
  const std::uint32_t style = desktop.get_style(container);
  const std::uint32_t ex_style = desktop.get_ex_style(container);
  const std::uint32_t new_style = (style & kAttachStyleKeep) | kAttachStyleSet;
  desktop.set_style(container, new_style);
  desktop.set_ex_style(container, ex_style | kAttachExStyleSet);
  refresh_frame(desktop, container);
  log::infof(kStylesLog, "Window styles fixed after attach: style={:#x} -> {:#x}", style, new_style);

  if (const auto bounds = primary_monitor_bounds(desktop, container)) {
    if (const auto origin = desktop.client_to_screen(container, win::Point{0, 0})) {
      // Only reported: moving the window to make up for the offset placed it
      // wrongly on monitors left of or above the primary one.
      log::debugf(kStylesLog, "Client area offset from monitor: ({}, {}) — leaving as-is (compensation removed, see comment)",
                  origin->x - bounds->x, origin->y - bounds->y);
    }
  }
}

void position_container(win::WinDesktop& desktop, std::optional<win::Hwnd> window, std::int32_t width,
                        std::int32_t height) {
  if (!window) return;
  const win::Hwnd container = container_of(desktop, *window);
  if (desktop.set_window_pos(container, 0, 0, 0, width, height, win::kSwpNoActivate | win::kSwpNoZOrder)) {
    log::infof(kStylesLog, "Window positioned: 0,0 size {}x{}", width, height);
  } else {
    log::warnf(kStylesLog, "SetWindowPos failed (size {}x{}): Windows error {}", width, height, desktop.last_error());
  }
}

void set_clip_region(win::WinDesktop& desktop, std::optional<win::Hwnd> window, std::int32_t width,
                     std::int32_t height) {
  if (!window) return;
  const win::Hwnd container = container_of(desktop, *window);
  const win::Hrgn region = desktop.create_rect_region(0, 0, width, height);
  if (region == 0) {
    log::warnf(kStylesLog, "CreateRectRgn({}x{}) failed — no clipping applied", width, height);
    return;
  }
  if (desktop.set_window_region(container, region, true)) {
    log::infof(kStylesLog, "Clipping region set: {}x{}", width, height);  // the window owns the region now
  } else {
    log::warnf(kStylesLog, "SetWindowRgn failed ({}x{})", width, height);
    desktop.delete_region(region);
  }
}

void clear_clip_region(win::WinDesktop& desktop, std::optional<win::Hwnd> window) {
  if (!window) return;
  desktop.set_window_region(container_of(desktop, *window), 0, true);
  log::info(kStylesLog, "Clipping region cleared");
}

void apply_detach_styles(win::WinDesktop& desktop, std::optional<win::Hwnd> window) {
  if (!window) return;
  log::info(kStylesLog, "Applying detach styles to container HWND (not webview)");
  const win::Hwnd container = container_of(desktop, *window);
  const std::uint32_t style = desktop.get_style(container);
  const std::uint32_t ex_style = desktop.get_ex_style(container);
  const std::uint32_t first = (style & kDetachStyleKeep) | kDetachStyleSet;
  desktop.set_style(container, first);
  desktop.set_style(container, first & kDetachStyleKeep2);
  desktop.set_ex_style(container, ex_style & kDetachExStyleKeep);
  refresh_frame(desktop, container);
  log::infof(kStylesLog, "Window styles fixed after detach: style={:#x} -> {:#x}", style, first);
}

}  // namespace calyvane::wallpaper
