#pragma once
// Plain values shared by the Windows desktop port: handles as integers,
// rectangles, and the numeric constants of the window system that the
// wallpaper code passes through the port unchanged.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace calyvane::win {

// Window, monitor and region handles are plain integers; 0 is "none".
using Hwnd = std::uint64_t;
using Hmonitor = std::uint64_t;
using Hrgn = std::uint64_t;

// Screen or client rectangle, right and bottom exclusive.
struct Rect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;

  std::int32_t width() const { return right - left; }
  std::int32_t height() const { return bottom - top; }
  bool contains(std::int32_t x, std::int32_t y) const { return left <= x && x < right && top <= y && y < bottom; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// A window procedure of a window this process created: the message's answer,
// or none to leave the message to the default processing.
using WindowProc =
    std::function<std::optional<std::intptr_t>(Hwnd, std::uint32_t msg, std::uintptr_t wparam, std::intptr_t lparam)>;

// A window procedure as the window system stores it (WNDPROC): what
// SetWindowLongPtrW(GWLP_WNDPROC) answers and CallWindowProcW takes. 0: none.
using ProcHandle = std::uintptr_t;

// WINDOWPOS, as WM_WINDOWPOSCHANGING points to it (the same layout as the
// 64-bit Windows structure, so a procedure may change it in place).
struct WindowPos {
  Hwnd hwnd = 0;
  Hwnd insert_after = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t cx = 0;
  std::int32_t cy = 0;
  std::uint32_t flags = 0;
};

// One raw input record (RAWINPUT as GetRawInputData fills it), of a mouse or
// a keyboard.
inline constexpr std::uint32_t kRimTypeMouse = 0;
inline constexpr std::uint32_t kRimTypeKeyboard = 1;
inline constexpr std::uint32_t kRimTypeHid = 2;
struct RawInput {
  std::uint32_t type = kRimTypeMouse;
  // mouse
  std::uint16_t button_flags = 0;
  std::uint16_t button_data = 0;
  std::int32_t last_x = 0;
  std::int32_t last_y = 0;
  // keyboard
  std::uint16_t make_code = 0;
  std::uint16_t key_flags = 0;  // RI_KEY_BREAK, RI_KEY_E0, RI_KEY_E1
  std::uint16_t vkey = 0;
  std::uint32_t message = 0;  // WM_KEYDOWN, WM_KEYUP, WM_SYSKEYDOWN or WM_SYSKEYUP
};
inline constexpr std::uint16_t kRiKeyBreak = 0x1;
inline constexpr std::uint16_t kRiKeyE0 = 0x2;

// RAWINPUTDEVICE: usage page 1 with usage 2 is the mouse, 6 the keyboard.
struct RawInputDevice {
  std::uint16_t usage_page = 1;
  std::uint16_t usage = 0;
  std::uint32_t flags = 0;
  Hwnd target = 0;
  friend bool operator==(const RawInputDevice&, const RawInputDevice&) = default;
};
inline constexpr std::uint32_t kRidevInputSink = 0x00000100;

// Window styles (GWL_STYLE).
inline constexpr std::uint32_t kWsPopup = 0x80000000;
inline constexpr std::uint32_t kWsChild = 0x40000000;
inline constexpr std::uint32_t kWsMinimize = 0x20000000;
inline constexpr std::uint32_t kWsVisible = 0x10000000;
inline constexpr std::uint32_t kWsDisabled = 0x08000000;
inline constexpr std::uint32_t kWsClipSiblings = 0x04000000;
inline constexpr std::uint32_t kWsClipChildren = 0x02000000;
inline constexpr std::uint32_t kWsMaximize = 0x01000000;
inline constexpr std::uint32_t kWsCaption = 0x00C00000;
inline constexpr std::uint32_t kWsSysMenu = 0x00080000;
inline constexpr std::uint32_t kWsThickFrame = 0x00040000;
inline constexpr std::uint32_t kWsOverlappedWindow = 0x00CF0000;

// Extended styles (GWL_EXSTYLE).
inline constexpr std::uint32_t kWsExTopmost = 0x00000008;
inline constexpr std::uint32_t kWsExTransparent = 0x00000020;
inline constexpr std::uint32_t kWsExToolWindow = 0x00000080;
inline constexpr std::uint32_t kWsExLayered = 0x00080000;
inline constexpr std::uint32_t kWsExNoRedirectionBitmap = 0x00200000;
inline constexpr std::uint32_t kWsExNoActivate = 0x08000000;

// SetWindowPos insert-after pseudo handles and flags.
inline constexpr Hwnd kHwndTop = 0;
inline constexpr Hwnd kHwndBottom = 1;
inline constexpr Hwnd kHwndTopmost = ~Hwnd{0};      // (HWND)-1
inline constexpr Hwnd kHwndNoTopmost = ~Hwnd{0} - 1;  // (HWND)-2
inline constexpr std::uint32_t kSwpNoSize = 0x0001;
inline constexpr std::uint32_t kSwpNoMove = 0x0002;
inline constexpr std::uint32_t kSwpNoZOrder = 0x0004;
inline constexpr std::uint32_t kSwpNoRedraw = 0x0008;
inline constexpr std::uint32_t kSwpNoActivate = 0x0010;
inline constexpr std::uint32_t kSwpFrameChanged = 0x0020;
inline constexpr std::uint32_t kSwpShowWindow = 0x0040;
inline constexpr std::uint32_t kSwpHideWindow = 0x0080;

// ShowWindow commands.
inline constexpr int kSwHide = 0;
inline constexpr int kSwShowNormal = 1;
inline constexpr int kSwShowMinimized = 2;
inline constexpr int kSwShowMaximized = 3;
inline constexpr int kSwShowNoActivate = 4;
inline constexpr int kSwShow = 5;
inline constexpr int kSwMinimize = 6;
inline constexpr int kSwShowNa = 8;
inline constexpr int kSwRestore = 9;

// GetWindow relations and GetAncestor kinds.
enum class Relation : std::uint32_t { First = 0, Last = 1, Next = 2, Prev = 3, Owner = 4, Child = 5 };
enum class Ancestor : std::uint32_t { Parent = 1, Root = 2, RootOwner = 3 };

// MonitorFromWindow / MonitorFromPoint fallbacks.
inline constexpr std::uint32_t kMonitorDefaultToNull = 0;
inline constexpr std::uint32_t kMonitorDefaultToPrimary = 1;
inline constexpr std::uint32_t kMonitorDefaultToNearest = 2;

// GetSystemMetrics indexes.
inline constexpr int kSmCxScreen = 0;
inline constexpr int kSmCyScreen = 1;
inline constexpr int kSmXVirtualScreen = 76;
inline constexpr int kSmYVirtualScreen = 77;
inline constexpr int kSmCxVirtualScreen = 78;
inline constexpr int kSmCyVirtualScreen = 79;
inline constexpr int kSmCMonitors = 80;

// DPI awareness pseudo contexts.
inline constexpr std::intptr_t kDpiContextUnaware = -1;
inline constexpr std::intptr_t kDpiContextSystemAware = -2;
inline constexpr std::intptr_t kDpiContextPerMonitorAware = -3;
inline constexpr std::intptr_t kDpiContextPerMonitorAwareV2 = -4;

// DPI_AWARENESS values.
inline constexpr std::int32_t kDpiAwarenessInvalid = -1;
inline constexpr std::int32_t kDpiAwarenessUnaware = 0;
inline constexpr std::int32_t kDpiAwarenessSystemAware = 1;
inline constexpr std::int32_t kDpiAwarenessPerMonitorAware = 2;

// Messages and send flags.
inline constexpr std::uint32_t kWmCreate = 0x0001;
inline constexpr std::uint32_t kWmDestroy = 0x0002;
inline constexpr std::uint32_t kWmActivate = 0x0006;
inline constexpr std::uint32_t kWmGetText = 0x000D;
inline constexpr std::uint32_t kWmWindowPosChanging = 0x0046;
inline constexpr std::uint32_t kWmDisplayChange = 0x007E;
inline constexpr std::uint32_t kWmInput = 0x00FF;
inline constexpr std::uint32_t kWmKeyDown = 0x0100;
inline constexpr std::uint32_t kWmKeyUp = 0x0101;
inline constexpr std::uint32_t kWmSysKeyDown = 0x0104;
inline constexpr std::uint32_t kWmSysKeyUp = 0x0105;
inline constexpr std::uint32_t kWmApp = 0x8000;
inline constexpr std::uint32_t kWmDpiChanged = 0x02E0;
inline constexpr std::uint32_t kWmSpawnWorker = 0x052C;  // Progman: create the wallpaper WorkerW
inline constexpr std::uint32_t kSmtoNormal = 0x0000;

// SetLayeredWindowAttributes flags.
inline constexpr std::uint32_t kLwaColorKey = 0x1;
inline constexpr std::uint32_t kLwaAlpha = 0x2;

// SHQueryUserNotificationState answers.
inline constexpr std::uint32_t kQunsNotPresent = 1;
inline constexpr std::uint32_t kQunsBusy = 2;
inline constexpr std::uint32_t kQunsRunningD3dFullScreen = 3;
inline constexpr std::uint32_t kQunsPresentationMode = 4;
inline constexpr std::uint32_t kQunsAcceptsNotifications = 5;

// Error codes the port reports through last_error().
inline constexpr std::uint32_t kErrorAccessDenied = 5;
inline constexpr std::uint32_t kErrorInvalidParameter = 87;
inline constexpr std::uint32_t kErrorInvalidWindowHandle = 1400;
inline constexpr std::uint32_t kErrorCannotFindWndClass = 1407;
inline constexpr std::uint32_t kErrorClassAlreadyExists = 1410;
inline constexpr std::uint32_t kErrorTimeout = 1460;
inline constexpr std::uint32_t kErrorInvalidState = 5023;

}  // namespace calyvane::win

namespace calyvane::win {

// The system's message for the error codes the port reports (FormatMessage
// without the trailing line break); a generic text for any other code.
inline std::string system_error_message(std::uint32_t code) {
  switch (code) {
    case 2: return "The system cannot find the file specified.";
    case kErrorAccessDenied: return "Access is denied.";
    case kErrorInvalidParameter: return "The parameter is incorrect.";
    case kErrorInvalidWindowHandle: return "Invalid window handle.";
    case kErrorCannotFindWndClass: return "Cannot find window class.";
    case kErrorTimeout: return "This operation returned because the timeout period expired.";
    case kErrorInvalidState: return "The group or resource is not in the correct state to perform the requested operation.";
    default: return "Unknown error";
  }
}

// HRESULT_FROM_WIN32.
inline std::int32_t hresult_from_win32(std::uint32_t code) {
  if (static_cast<std::int32_t>(code) <= 0) return static_cast<std::int32_t>(code);
  return static_cast<std::int32_t>((code & 0x0000FFFFu) | (7u << 16) | 0x80000000u);
}

}  // namespace calyvane::win
