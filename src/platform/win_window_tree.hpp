#pragma once
// The Windows window tree as the wallpaper code sees it: finding and walking
// windows, reading and changing their state, messages, and the windows this
// process creates. One method per window-system call; every method behaves
// like the call it stands for, including its failures (read last_error()
// after a failure). Implemented by the Win32 adapter and by SimDesktop.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win_types.hpp"

namespace calyvane::win {

struct WindowCreate {
  std::uint32_t ex_style = 0;
  std::string class_name;
  std::string title;
  std::uint32_t style = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  // With WS_CHILD in `style` the parent; without it the owner (as Windows has it).
  Hwnd parent = 0;
};

class WindowTree {
 public:
  virtual ~WindowTree() = default;

  // FindWindowExW: the first window after `child_after` (0: from the start)
  // among the children of `parent` (0: the top-level windows) whose class is
  // `class_name` (empty: any class).
  virtual Hwnd find_window_ex(Hwnd parent, Hwnd child_after, std::string_view class_name) = 0;
  // EnumWindows: the top-level windows in z-order from the top.
  virtual std::vector<Hwnd> enum_windows() = 0;
  // EnumChildWindows: every descendant of `parent`, depth first, each level in z-order.
  virtual std::vector<Hwnd> enum_child_windows(Hwnd parent) = 0;
  // GetWindow.
  virtual Hwnd get_window(Hwnd window, Relation relation) = 0;
  // GetParent: the owner of a WS_POPUP window (looked at first, so a window
  // with both bits answers its owner), else the parent of a WS_CHILD window
  // (the desktop window for one at the top level), otherwise none.
  virtual Hwnd get_parent(Hwnd window) = 0;
  // GetAncestor.
  virtual Hwnd get_ancestor(Hwnd window, Ancestor kind) = 0;

  // GetClassNameW (at most 256 characters), as UTF-8; none on failure.
  virtual std::optional<std::string> class_name(Hwnd window) = 0;
  // GetWindowTextW (at most 64 UTF-16 units with the terminator), as UTF-8
  // with invalid units replaced. For a window of this process it sends
  // WM_GETTEXT to the window, through the window's own thread: called from
  // another thread it waits for that thread's message loop.
  virtual std::string window_text(Hwnd window) = 0;
  // InternalGetWindowText, same length and conversion: reads the stored title
  // without sending any message, for code that must never wait on a window's
  // thread.
  virtual std::string internal_window_text(Hwnd window) = 0;
  // GetWindowThreadProcessId: the owning process, 0 on failure.
  virtual std::uint32_t window_process_id(Hwnd window) = 0;
  // GetCurrentProcessId.
  virtual std::uint32_t current_process_id() = 0;

  virtual bool is_window(Hwnd window) = 0;
  // IsWindowVisible: WS_VISIBLE on the window and every ancestor.
  virtual bool is_window_visible(Hwnd window) = 0;
  virtual bool is_iconic(Hwnd window) = 0;
  // GetWindowRect (screen coordinates), GetClientRect, ClientToScreen.
  virtual std::optional<Rect> window_rect(Hwnd window) = 0;
  virtual std::optional<Rect> client_rect(Hwnd window) = 0;
  virtual std::optional<Point> client_to_screen(Hwnd window, Point p) = 0;

  // GetWindowLongPtrW / SetWindowLongPtrW of GWL_STYLE, GWL_EXSTYLE and
  // GWLP_USERDATA. The setters return the previous value, 0 on failure; after
  // a 0 answer last_error() is 0 when the call succeeded.
  virtual std::uint32_t get_style(Hwnd window) = 0;
  virtual std::uint32_t set_style(Hwnd window, std::uint32_t style) = 0;
  virtual std::uint32_t get_ex_style(Hwnd window) = 0;
  virtual std::uint32_t set_ex_style(Hwnd window, std::uint32_t ex_style) = 0;
  virtual std::intptr_t get_user_data(Hwnd window) = 0;
  virtual std::intptr_t set_user_data(Hwnd window, std::intptr_t value) = 0;

  // SetParent: the previous parent (the desktop window for a top-level one),
  // 0 on failure. `parent` 0 makes the window top-level. Fails when the two
  // windows of this process differ in DPI awareness.
  virtual Hwnd set_parent(Hwnd window, Hwnd parent) = 0;
  // SetWindowPos, with x/y in the parent's client coordinates.
  virtual bool set_window_pos(Hwnd window, Hwnd insert_after, std::int32_t x, std::int32_t y, std::int32_t cx,
                              std::int32_t cy, std::uint32_t flags) = 0;
  // ShowWindow: whether the window was visible before.
  virtual bool show_window(Hwnd window, int command) = 0;
  virtual bool set_layered_window_attributes(Hwnd window, std::uint32_t color_key, std::uint8_t alpha,
                                             std::uint32_t flags) = 0;
  // CreateRectRgn (0 on failure), SetWindowRgn (the window owns the region
  // afterwards; 0 removes the region), DeleteObject of a region.
  virtual Hrgn create_rect_region(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom) = 0;
  virtual bool set_window_region(Hwnd window, Hrgn region, bool redraw) = 0;
  virtual bool delete_region(Hrgn region) = 0;
  // DwmSetWindowAttribute(DWMWA_WINDOW_CORNER_PREFERENCE).
  virtual bool set_window_corner_preference(Hwnd window, std::uint32_t preference) = 0;
  // DwmGetWindowAttribute(DWMWA_CLOAKED): none when the call fails.
  virtual std::optional<std::uint32_t> cloaked(Hwnd window) = 0;
  // InvalidateRect of the whole client area, and UpdateWindow.
  virtual bool invalidate(Hwnd window, bool erase) = 0;
  virtual bool update_window(Hwnd window) = 0;

  virtual Hwnd foreground_window() = 0;
  // GetDesktopWindow: the root every top-level window hangs from.
  virtual Hwnd desktop_window() = 0;
  virtual Hwnd window_from_point(Point p) = 0;

  // SendMessageTimeoutW: the window's answer, none when the send failed or
  // timed out.
  virtual std::optional<std::uintptr_t> send_message_timeout(Hwnd window, std::uint32_t msg, std::uintptr_t wparam,
                                                             std::intptr_t lparam, std::uint32_t flags,
                                                             std::uint32_t timeout_ms) = 0;
  virtual bool post_message(Hwnd window, std::uint32_t msg, std::uintptr_t wparam, std::intptr_t lparam) = 0;
  // RegisterWindowMessageW: 0 on failure.
  virtual std::uint32_t register_window_message(std::string_view name) = 0;

  // RegisterClassExW of a class with the given procedure, CreateWindowExW
  // (0 on failure), DestroyWindow.
  virtual bool register_window_class(std::string_view class_name, WindowProc proc) = 0;
  virtual Hwnd create_window(const WindowCreate& params) = 0;
  virtual bool destroy_window(Hwnd window) = 0;

  // Subclassing. SetWindowLongPtrW(GWLP_WNDPROC) with a procedure of ours:
  // the window's previous procedure, 0 on failure (only windows of this
  // process can be subclassed). Messages the procedure leaves unanswered go
  // to DefWindowProcW, not to the previous procedure: a subclass passes them
  // on itself with call_window_proc.
  virtual ProcHandle subclass_window(Hwnd window, WindowProc proc) = 0;
  // SetWindowLongPtrW(GWLP_WNDPROC) with a procedure saved earlier: the
  // previous one, 0 on failure.
  virtual ProcHandle set_window_proc(Hwnd window, ProcHandle proc) = 0;
  // CallWindowProcW and DefWindowProcW.
  virtual std::intptr_t call_window_proc(ProcHandle proc, Hwnd window, std::uint32_t msg, std::uintptr_t wparam,
                                         std::intptr_t lparam) = 0;
  virtual std::intptr_t def_window_proc(Hwnd window, std::uint32_t msg, std::uintptr_t wparam,
                                        std::intptr_t lparam) = 0;

  // Raw input. RegisterRawInputDevices; GetRawInputData(RID_INPUT) of the
  // lParam of a WM_INPUT (none on failure); GetCursorPos.
  virtual bool register_raw_input_devices(const std::vector<RawInputDevice>& devices) = 0;
  virtual std::optional<RawInput> raw_input_data(std::intptr_t raw_input) = 0;
  virtual std::optional<Point> cursor_pos() = 0;

  // GetLastError of the calling thread.
  virtual std::uint32_t last_error() = 0;
};

}  // namespace calyvane::win
