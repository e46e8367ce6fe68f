#pragma once
// The displays as the wallpaper code sees them: monitors with their
// rectangles, work areas, device names and DPI, the virtual screen, and the
// thread's DPI awareness. One method per system call.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win_types.hpp"

namespace calyvane::win {

struct MonitorEntry {
  Hmonitor monitor = 0;
  Rect rect;  // the rectangle EnumDisplayMonitors passes to its callback
};

struct MonitorInfo {
  Rect monitor;  // rcMonitor
  Rect work;     // rcWork
  bool primary = false;
  std::string device_name;  // szDevice, e.g. \\.\DISPLAY1
};

class Displays {
 public:
  virtual ~Displays() = default;

  // EnumDisplayMonitors over the whole virtual screen.
  virtual std::vector<MonitorEntry> enum_display_monitors() = 0;
  // GetMonitorInfoW.
  virtual std::optional<MonitorInfo> monitor_info(Hmonitor monitor) = 0;
  // MonitorFromWindow / MonitorFromPoint with a kMonitorDefaultTo* fallback.
  virtual Hmonitor monitor_from_window(Hwnd window, std::uint32_t flags) = 0;
  virtual Hmonitor monitor_from_point(Point p, std::uint32_t flags) = 0;
  // GetDpiForMonitor (effective DPI).
  virtual std::optional<std::uint32_t> monitor_dpi(Hmonitor monitor) = 0;
  // GetDpiForWindow: 0 on failure; 96 for a window whose thread was not DPI
  // aware when it created the window.
  virtual std::uint32_t window_dpi(Hwnd window) = 0;
  // EnumDisplayDevicesW with EDD_GET_DEVICE_INTERFACE_NAME on the monitor of
  // a display device: its device path.
  virtual std::optional<std::string> display_device_path(std::string_view device_name) = 0;
  // GetSystemMetrics.
  virtual int system_metric(int index) = 0;
  // SetThreadDpiAwarenessContext: the previous context, 0 on failure.
  virtual std::intptr_t set_thread_dpi_awareness_context(std::intptr_t context) = 0;
  // GetAwarenessFromDpiAwarenessContext of the calling thread's context and
  // of a window's (GetWindowDpiAwarenessContext): one of kDpiAwareness*.
  virtual std::int32_t thread_dpi_awareness() = 0;
  virtual std::int32_t window_dpi_awareness(Hwnd window) = 0;
};

}  // namespace calyvane::win
