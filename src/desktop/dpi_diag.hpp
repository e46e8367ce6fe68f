#pragma once
// Display-scaling diagnostics of the application's own windows: one line
// about a window's DPI state, and the web view's rasterization scale pinned
// to the window's scale factor. Only logs; nothing is returned or retried.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/win_desktop.hpp"

namespace calyvane::wallpaper {

// "INVALID" (-1), "UNAWARE", "SYSTEM_AWARE", "PER_MONITOR_AWARE", else "UNKNOWN".
std::string_view awareness_name(int awareness);

// What the DPI line reports of one window; zeros where a call failed.
struct WindowDpiState {
  std::uint64_t window = 0;
  std::string class_name;
  bool visible = false;
  int thread_awareness = 0;
  int window_awareness = -1;
  std::uint32_t dpi = 0;
  win::Rect window_rect;
  win::Rect client_rect;
};

std::string dpi_line(std::string_view tag, const WindowDpiState& s);

// Reads the state through the desktop port; the two awareness values come
// from the caller (the port has no call for them).
WindowDpiState read_window_dpi(win::WinDesktop& desktop, win::Hwnd window, int thread_awareness,
                               int window_awareness);

// The scale the web view is pinned to: the window's when positive and
// finite, else the one recorded at start-up, else 1.
double rasterization_scale_for(std::optional<double> window_scale, double startup_scale);

// "🎚️  [tag] RasterizationScale: before=… → set=… → after=…" (-1 for a failed read).
std::string rasterization_line(std::string_view tag, double before, double set, double after);

}  // namespace calyvane::wallpaper
