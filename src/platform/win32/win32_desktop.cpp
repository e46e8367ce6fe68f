/*
 * Carries the port's window, monitor, input and DPI calls to the Win32 API, turning integer
 * handles, UTF-8 text and port structures into system types and back. The methods hold no state of
 * their own; what outlasts a call is the WindowProc pointer in a class's extra bytes and the map
 * of subclassed windows. Messages return through dispatch or subclass_dispatch, which run the
 * stored procedure and fall back to DefWindowProcW when it gives no answer. Failures surface as 0,
 * false or an empty optional, with details left in the thread's last error where the API sets it.
 */
#ifndef _WIN32_WINNT
// Has to be set before windows.h, which chooses its declarations by it: the per-window and
// per-thread DPI functions used below need the Windows 10 level.
#define _WIN32_WINNT 0x0A00
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef UNICODE
#define UNICODE
#endif
#include <cstddef>
#include <map>
#include <memory>

#include <windows.h>
#include <dwmapi.h>
#include <shellapi.h>
#include <shellscalingapi.h>

#include "platform/win32/win32_desktop.hpp"

namespace calyvane::win {

namespace {
// Port handles are plain integers, so these casts go through uintptr_t to keep the full pointer
// width; 0 and a null handle stand for each other.
HWND hwnd(Hwnd h) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(h)); }
Hwnd handle(const void* p) { return static_cast<Hwnd>(reinterpret_cast<std::uintptr_t>(p)); }
HMONITOR hmonitor(Hmonitor h) { return reinterpret_cast<HMONITOR>(static_cast<std::uintptr_t>(h)); }
HRGN hrgn(Hrgn h) { return reinterpret_cast<HRGN>(static_cast<std::uintptr_t>(h)); }
Rect rect(const RECT& r) { return Rect{r.left, r.top, r.right, r.bottom}; }

std::wstring wide(std::string_view s) {
  // The API treats a length of zero as an error, so empty text is answered here.
  if (s.empty()) return {};
  // The first call only measures. With an explicit length no terminator is counted, and the string
  // adds its own: "é" is two bytes in and n = 1 out. With flags 0 malformed UTF-8 is replaced, not
  // rejected.
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

// Invalid UTF-16 units become U+FFFD.
std::string narrow(const wchar_t* s, int length) {
  // Also takes in the 0 that the text-reading calls return on failure, so their callers can pass
  // the count on unchecked.
  if (length <= 0) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, s, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s, length, out.data(), n, nullptr, nullptr);
  return out;
}

BOOL CALLBACK collect_window(HWND h, LPARAM list) {
  reinterpret_cast<std::vector<Hwnd>*>(list)->push_back(handle(h));
  // TRUE keeps the enumeration going; FALSE would end it at this window.
  return TRUE;
}

BOOL CALLBACK collect_monitor(HMONITOR m, HDC, LPRECT r, LPARAM list) {
  reinterpret_cast<std::vector<MonitorEntry>*>(list)->push_back(MonitorEntry{handle(m), rect(*r)});
  return TRUE;
}

// Every class this process registers shares one procedure; the class's own
// WindowProc sits in its extra class bytes and lives as long as the process.
LRESULT CALLBACK dispatch(HWND h, UINT msg, WPARAM w, LPARAM l) {
  // Still null while register_window_class creates its probe window, whose creation messages
  // therefore get the default handling.
  auto* proc = reinterpret_cast<WindowProc*>(GetClassLongPtrW(h, 0));
  if (proc && *proc) {
    if (const auto answer = (*proc)(handle(h), msg, w, l)) return *answer;
  }
  return DefWindowProcW(h, msg, w, l);
}

// The procedures of subclassed windows, by window: one shared entry point
// looks the window's own up. A procedure is never freed, since a message may
// still be running in it when the window is subclassed again; there are as
// many as windows were subclassed.
SRWLOCK subclass_lock = SRWLOCK_INIT;
// Exclusive and not recursive: a thread that takes it twice blocks on itself, so no window
// procedure may run while it is held.
struct SubclassLock {
  SubclassLock() { AcquireSRWLockExclusive(&subclass_lock); }
  ~SubclassLock() { ReleaseSRWLockExclusive(&subclass_lock); }
  SubclassLock(const SubclassLock&) = delete;
  SubclassLock& operator=(const SubclassLock&) = delete;
};
// To be touched only under SubclassLock, as windows of several threads may be looked up at once.
std::map<HWND, WindowProc*>& subclasses() {
  static std::map<HWND, WindowProc*> map;
  return map;
}

LRESULT CALLBACK subclass_dispatch(HWND h, UINT msg, WPARAM w, LPARAM l) {
  WindowProc* proc = nullptr;
  {
    // The lock covers the lookup alone. The procedure runs after it is released, since it may
    // subclass a window or send a message that comes back through here.
    SubclassLock lock;
    if (auto it = subclasses().find(h); it != subclasses().end()) proc = it->second;
  }
  if (proc && *proc) {
    if (const auto answer = (*proc)(handle(h), msg, w, l)) return *answer;
  }
  // A message without an answer goes to the default procedure, not to the one the window had
  // before; a procedure that wants the former one calls it through call_window_proc.
  return DefWindowProcW(h, msg, w, l);
}

// WM_WINDOWPOSCHANGING hands the port's WindowPos to procedures in place of
// the system's structure: the two must agree byte for byte.
static_assert(sizeof(WindowPos) == sizeof(WINDOWPOS));
// Equal size alone would not notice two fields that changed places, so key offsets are compared
// too.
static_assert(offsetof(WindowPos, insert_after) == offsetof(WINDOWPOS, hwndInsertAfter));
static_assert(offsetof(WindowPos, x) == offsetof(WINDOWPOS, x));
static_assert(offsetof(WindowPos, cy) == offsetof(WINDOWPOS, cy));
static_assert(offsetof(WindowPos, flags) == offsetof(WINDOWPOS, flags));
}  // namespace

Hwnd Win32Desktop::find_window_ex(Hwnd parent, Hwnd child_after, std::string_view class_name) {
  const std::wstring cls = wide(class_name);
  // A null class pointer matches windows of any class, which is what an empty name asks for.
  // Passing the last result as `child_after` continues the search behind it.
  return handle(FindWindowExW(hwnd(parent), hwnd(child_after), cls.empty() ? nullptr : cls.c_str(), nullptr));
}

std::vector<Hwnd> Win32Desktop::enum_windows() {
  std::vector<Hwnd> out;
  // The callback runs before EnumWindows returns, so handing it the address of a local list is
  // sound.
  EnumWindows(collect_window, reinterpret_cast<LPARAM>(&out));
  return out;
}

std::vector<Hwnd> Win32Desktop::enum_child_windows(Hwnd parent) {
  std::vector<Hwnd> out;
  // Visits descendants at every depth, not just direct children.
  EnumChildWindows(hwnd(parent), collect_window, reinterpret_cast<LPARAM>(&out));
  return out;
}

Hwnd Win32Desktop::get_window(Hwnd window, Relation relation) {
  // The enumerator goes to the system unchanged, so Relation's values must equal the GW_
  // constants; Ancestor's must likewise equal the GA_ ones.
  return handle(GetWindow(hwnd(window), static_cast<UINT>(relation)));
}

Hwnd Win32Desktop::get_parent(Hwnd window) { return handle(GetParent(hwnd(window))); }

Hwnd Win32Desktop::get_ancestor(Hwnd window, Ancestor kind) {
  return handle(GetAncestor(hwnd(window), static_cast<UINT>(kind)));
}

std::optional<std::string> Win32Desktop::class_name(Hwnd window) {
  // A class name has at most 256 characters; the last place is for the terminator.
  wchar_t buffer[257];
  const int n = GetClassNameW(hwnd(window), buffer, 257);
  if (n <= 0) return std::nullopt;
  return narrow(buffer, n);
}

std::string Win32Desktop::window_text(Hwnd window) {
  // Longer titles are cut to 63 characters plus the terminator. For a window of this process
  // GetWindowTextW sends WM_GETTEXT, so the window's own procedure runs and can hold up the
  // caller.
  wchar_t buffer[64];
  const int n = GetWindowTextW(hwnd(window), buffer, 64);
  return narrow(buffer, n);
}

std::string Win32Desktop::internal_window_text(Hwnd window) {
  wchar_t buffer[64];
  // Reads the stored title without sending a message, so a window that has stopped responding
  // cannot block it.
  const int n = InternalGetWindowText(hwnd(window), buffer, 64);
  return narrow(buffer, n);
}

std::uint32_t Win32Desktop::window_process_id(Hwnd window) {
  DWORD pid = 0;
  // The return value is the thread's id and only tells success; the process id comes through the
  // pointer.
  return GetWindowThreadProcessId(hwnd(window), &pid) != 0 ? pid : 0;
}

std::uint32_t Win32Desktop::current_process_id() { return GetCurrentProcessId(); }
bool Win32Desktop::is_window(Hwnd window) { return IsWindow(hwnd(window)) != FALSE; }
bool Win32Desktop::is_window_visible(Hwnd window) { return IsWindowVisible(hwnd(window)) != FALSE; }
bool Win32Desktop::is_iconic(Hwnd window) { return IsIconic(hwnd(window)) != FALSE; }

std::optional<Rect> Win32Desktop::window_rect(Hwnd window) {
  RECT r;
  if (!GetWindowRect(hwnd(window), &r)) return std::nullopt;
  return rect(r);
}

std::optional<Rect> Win32Desktop::client_rect(Hwnd window) {
  RECT r;
  if (!GetClientRect(hwnd(window), &r)) return std::nullopt;
  return rect(r);
}

std::optional<Point> Win32Desktop::client_to_screen(Hwnd window, Point p) {
  POINT pt{p.x, p.y};
  if (!ClientToScreen(hwnd(window), &pt)) return std::nullopt;
  return Point{pt.x, pt.y};
}

std::uint32_t Win32Desktop::get_style(Hwnd window) {
  return static_cast<std::uint32_t>(GetWindowLongPtrW(hwnd(window), GWL_STYLE));
}
// SetWindowLongPtrW answers 0 both for a failure and for a previous value of
// 0, and leaves the last error alone on success: clearing it first makes
// last_error() tell the two apart.
std::uint32_t Win32Desktop::set_style(Hwnd window, std::uint32_t style) {
  SetLastError(0);
  return static_cast<std::uint32_t>(SetWindowLongPtrW(hwnd(window), GWL_STYLE, static_cast<LONG_PTR>(style)));
}
std::uint32_t Win32Desktop::get_ex_style(Hwnd window) {
  return static_cast<std::uint32_t>(GetWindowLongPtrW(hwnd(window), GWL_EXSTYLE));
}
std::uint32_t Win32Desktop::set_ex_style(Hwnd window, std::uint32_t ex_style) {
  SetLastError(0);
  return static_cast<std::uint32_t>(SetWindowLongPtrW(hwnd(window), GWL_EXSTYLE, static_cast<LONG_PTR>(ex_style)));
}
std::intptr_t Win32Desktop::get_user_data(Hwnd window) { return GetWindowLongPtrW(hwnd(window), GWLP_USERDATA); }
std::intptr_t Win32Desktop::set_user_data(Hwnd window, std::intptr_t value) {
  SetLastError(0);
  return SetWindowLongPtrW(hwnd(window), GWLP_USERDATA, value);
}

Hwnd Win32Desktop::set_parent(Hwnd window, Hwnd parent) { return handle(SetParent(hwnd(window), hwnd(parent))); }

bool Win32Desktop::set_window_pos(Hwnd window, Hwnd insert_after, std::int32_t x, std::int32_t y, std::int32_t cx,
                                  std::int32_t cy, std::uint32_t flags) {
  return SetWindowPos(hwnd(window), hwnd(insert_after), x, y, cx, cy, flags) != FALSE;
}

// The result tells whether the window was visible before, not whether the call worked.
bool Win32Desktop::show_window(Hwnd window, int command) { return ShowWindow(hwnd(window), command) != FALSE; }

bool Win32Desktop::set_layered_window_attributes(Hwnd window, std::uint32_t color_key, std::uint8_t alpha,
                                                 std::uint32_t flags) {
  return SetLayeredWindowAttributes(hwnd(window), color_key, alpha, flags) != FALSE;
}

Hrgn Win32Desktop::create_rect_region(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom) {
  // The right and bottom edges lie outside the region: 0, 0, 100, 50 covers columns 0 to 99 and
  // rows 0 to 49.
  return handle(CreateRectRgn(left, top, right, bottom));
}
bool Win32Desktop::set_window_region(Hwnd window, Hrgn region, bool redraw) {
  // On success the system owns the region, and the caller must neither use nor delete it
  // afterwards; on failure it stays the caller's to free with delete_region.
  return SetWindowRgn(hwnd(window), hrgn(region), redraw ? TRUE : FALSE) != 0;
}
bool Win32Desktop::delete_region(Hrgn region) { return DeleteObject(hrgn(region)) != FALSE; }

bool Win32Desktop::set_window_corner_preference(Hwnd window, std::uint32_t preference) {
  constexpr DWORD kWindowCornerPreference = 33;  // DWMWA_WINDOW_CORNER_PREFERENCE
  DWORD value = preference;
  // Systems that do not know this attribute return an error, which becomes false.
  return DwmSetWindowAttribute(hwnd(window), kWindowCornerPreference, &value, sizeof value) == S_OK;
}

std::optional<std::uint32_t> Win32Desktop::cloaked(Hwnd window) {
  DWORD value = 0;
  // An empty result means the query failed; a value of 0 means the window is not cloaked.
  if (DwmGetWindowAttribute(hwnd(window), DWMWA_CLOAKED, &value, sizeof value) != S_OK) return std::nullopt;
  return value;
}

bool Win32Desktop::invalidate(Hwnd window, bool erase) {
  // The null rectangle marks the whole client area. Painting waits for a later WM_PAINT, which
  // update_window sends at once if anything is marked.
  return InvalidateRect(hwnd(window), nullptr, erase ? TRUE : FALSE) != FALSE;
}
bool Win32Desktop::update_window(Hwnd window) { return UpdateWindow(hwnd(window)) != FALSE; }

Hwnd Win32Desktop::foreground_window() { return handle(GetForegroundWindow()); }
Hwnd Win32Desktop::desktop_window() { return handle(GetDesktopWindow()); }
Hwnd Win32Desktop::window_from_point(Point p) { return handle(WindowFromPoint(POINT{p.x, p.y})); }

std::optional<std::uintptr_t> Win32Desktop::send_message_timeout(Hwnd window, std::uint32_t msg,
                                                                 std::uintptr_t wparam, std::intptr_t lparam,
                                                                 std::uint32_t flags, std::uint32_t timeout_ms) {
  DWORD_PTR result = 0;
  // The call's own 0 means failure or timeout, while a window may well answer 0: that arrives in
  // `result` and is returned as a value.
  if (SendMessageTimeoutW(hwnd(window), msg, wparam, lparam, flags, timeout_ms, &result) == 0) return std::nullopt;
  return static_cast<std::uintptr_t>(result);
}

bool Win32Desktop::post_message(Hwnd window, std::uint32_t msg, std::uintptr_t wparam, std::intptr_t lparam) {
  // True only says that the message was queued. The receiver handles it later, so anything
  // `lparam` points to must live until then.
  return PostMessageW(hwnd(window), msg, wparam, lparam) != FALSE;
}

std::uint32_t Win32Desktop::register_window_message(std::string_view name) {
  // The same name gives the same number in every process of the session, which lets processes
  // agree on a message; 0 means failure.
  return RegisterWindowMessageW(wide(name).c_str());
}

bool Win32Desktop::register_window_class(std::string_view class_name, WindowProc proc) {
  const std::wstring name = wide(class_name);
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = dispatch;
  // Room for one pointer, which the system sets to zero; dispatch reads it at offset 0.
  wc.cbClsExtra = sizeof(void*);
  wc.hInstance = instance;
  wc.lpszClassName = name.c_str();
  if (RegisterClassExW(&wc) == 0) return false;
  // The procedure goes into the class bytes before any window of the class
  // exists, through a message-only probe window; it lives as long as the
  // process. When that fails the class is unregistered again, so a failed
  // registration leaves neither a class without its procedure nor a leak.
  auto owned = std::make_unique<WindowProc>(std::move(proc));
  // Class bytes can only be written through a window of that class, hence the probe.
  HWND probe = CreateWindowExW(0, name.c_str(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
  if (probe) {
    SetLastError(0);
    const LONG_PTR before = SetClassLongPtrW(probe, 0, reinterpret_cast<LONG_PTR>(owned.get()));
    // The bytes were zero before, so 0 comes back on success too; only the last error, cleared
    // above, tells a failure.
    const DWORD set_error = before == 0 ? GetLastError() : 0;
    // Once the pointer is stored, the procedure already receives the probe's destruction messages,
    // for a window its owner never created.
    DestroyWindow(probe);
    if (set_error == 0) {
      // From here the class bytes hold the only pointer to the procedure, so it must not be freed
      // on return.
      owned.release();
      return true;
    }
    // DestroyWindow may have changed the last error; this puts back the one that explains the
    // failure.
    SetLastError(set_error);
  }
  // Kept across UnregisterClassW, which may overwrite it, so that the caller's last_error() gives
  // the original cause.
  const DWORD error = GetLastError();
  UnregisterClassW(name.c_str(), instance);
  SetLastError(error);
  return false;
}

Hwnd Win32Desktop::create_window(const WindowCreate& p) {
  // The converted strings live until the call ends. The class procedure gets its creation messages
  // before this returns, thus before the caller knows the handle.
  return handle(CreateWindowExW(p.ex_style, wide(p.class_name).c_str(), wide(p.title).c_str(), p.style, p.x, p.y,
                                p.width, p.height, hwnd(p.parent), nullptr, GetModuleHandleW(nullptr), nullptr));
}

// Works only on the thread that created the window.
bool Win32Desktop::destroy_window(Hwnd window) { return DestroyWindow(hwnd(window)) != FALSE; }
// The value belongs to the calling thread and later calls may replace it, so read it right after
// the failure.
std::uint32_t Win32Desktop::last_error() { return GetLastError(); }

ProcHandle Win32Desktop::subclass_window(Hwnd window, WindowProc proc) {
  {
    SubclassLock lock;
    // Stored before the window is switched over: a message arriving in between would otherwise
    // find no entry and miss the procedure. Subclassing a window again replaces its entry.
    subclasses()[hwnd(window)] = new WindowProc(std::move(proc));
  }
  SetLastError(0);
  // The answer is the procedure in place before, or 0 on failure; for a window already subclassed
  // here that is subclass_dispatch itself.
  return static_cast<ProcHandle>(
      SetWindowLongPtrW(hwnd(window), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&subclass_dispatch)));
}

ProcHandle Win32Desktop::set_window_proc(Hwnd window, ProcHandle proc) {
  SetLastError(0);
  return static_cast<ProcHandle>(SetWindowLongPtrW(hwnd(window), GWLP_WNDPROC, static_cast<LONG_PTR>(proc)));
}

std::intptr_t Win32Desktop::call_window_proc(ProcHandle proc, Hwnd window, std::uint32_t msg, std::uintptr_t wparam,
                                             std::intptr_t lparam) {
  // A ProcHandle may be a special system value instead of a code address, so it must go through
  // CallWindowProcW and never be called directly.
  return CallWindowProcW(reinterpret_cast<WNDPROC>(proc), hwnd(window), msg, wparam, lparam);
}

std::intptr_t Win32Desktop::def_window_proc(Hwnd window, std::uint32_t msg, std::uintptr_t wparam,
                                            std::intptr_t lparam) {
  return DefWindowProcW(hwnd(window), msg, wparam, lparam);
}

bool Win32Desktop::register_raw_input_devices(const std::vector<RawInputDevice>& devices) {
  std::vector<RAWINPUTDEVICE> list;
  for (const auto& d : devices) list.push_back(RAWINPUTDEVICE{d.usage_page, d.usage, d.flags, hwnd(d.target)});
  return RegisterRawInputDevices(list.data(), static_cast<UINT>(list.size()), sizeof(RAWINPUTDEVICE)) != FALSE;
}

std::optional<RawInput> Win32Desktop::raw_input_data(std::intptr_t raw_input) {
  RAWINPUT data{};
  UINT size = sizeof data;
  // Failure is -1 cast to unsigned, not 0. A report too large for `data` ends here as well.
  if (GetRawInputData(reinterpret_cast<HRAWINPUT>(raw_input), RID_INPUT, &data, &size, sizeof(RAWINPUTHEADER)) ==
      static_cast<UINT>(-1))
    return std::nullopt;
  // For other device types only `type` is filled in, so callers should check it before reading the
  // rest.
  RawInput out;
  out.type = data.header.dwType;
  if (data.header.dwType == RIM_TYPEMOUSE) {
    out.button_flags = data.data.mouse.usButtonFlags;
    out.button_data = data.data.mouse.usButtonData;
    out.last_x = data.data.mouse.lLastX;
    out.last_y = data.data.mouse.lLastY;
  } else if (data.header.dwType == RIM_TYPEKEYBOARD) {
    out.make_code = data.data.keyboard.MakeCode;
    out.key_flags = data.data.keyboard.Flags;
    out.vkey = data.data.keyboard.VKey;
    out.message = data.data.keyboard.Message;
  }
  return out;
}

std::optional<Point> Win32Desktop::cursor_pos() {
  POINT p{};
  if (!GetCursorPos(&p)) return std::nullopt;
  return Point{p.x, p.y};
}

std::vector<MonitorEntry> Win32Desktop::enum_display_monitors() {
  std::vector<MonitorEntry> out;
  // Without a device context or clip rectangle the whole virtual screen is covered. Its origin is
  // the primary monitor's corner, so a monitor to the left has negative coordinates.
  EnumDisplayMonitors(nullptr, nullptr, collect_monitor, reinterpret_cast<LPARAM>(&out));
  return out;
}

std::optional<MonitorInfo> Win32Desktop::monitor_info(Hmonitor monitor) {
  MONITORINFOEXW mi{};
  // The size of the extended structure is what makes the system fill in szDevice as well.
  mi.cbSize = sizeof mi;
  if (!GetMonitorInfoW(hmonitor(monitor), &mi)) return std::nullopt;
  return MonitorInfo{rect(mi.rcMonitor), rect(mi.rcWork), (mi.dwFlags & MONITORINFOF_PRIMARY) != 0,
                     narrow(mi.szDevice, static_cast<int>(wcsnlen(mi.szDevice, CCHDEVICENAME)))};
}

Hmonitor Win32Desktop::monitor_from_window(Hwnd window, std::uint32_t flags) {
  // `flags` decide what a window outside every monitor gives: 0, the primary monitor or the
  // nearest one.
  return handle(MonitorFromWindow(hwnd(window), flags));
}
Hmonitor Win32Desktop::monitor_from_point(Point p, std::uint32_t flags) {
  return handle(MonitorFromPoint(POINT{p.x, p.y}, flags));
}

std::optional<std::uint32_t> Win32Desktop::monitor_dpi(Hmonitor monitor) {
  UINT x = 0, y = 0;
  if (GetDpiForMonitor(hmonitor(monitor), MDT_EFFECTIVE_DPI, &x, &y) != S_OK) return std::nullopt;
  // Effective DPI is the same on both axes, so one value is enough; 144 means 150 % scaling.
  return x;
}

std::uint32_t Win32Desktop::window_dpi(Hwnd window) { return GetDpiForWindow(hwnd(window)); }

std::optional<std::string> Win32Desktop::display_device_path(std::string_view device_name) {
  DISPLAY_DEVICEW dd{};
  dd.cb = sizeof dd;
  // Given an adapter name such as monitor_info returns, index 0 picks its first monitor, and the
  // flag makes DeviceID hold the device interface path.
  if (!EnumDisplayDevicesW(wide(device_name).c_str(), 0, &dd, EDD_GET_DEVICE_INTERFACE_NAME)) return std::nullopt;
  return narrow(dd.DeviceID, static_cast<int>(wcsnlen(dd.DeviceID, 128)));
}

int Win32Desktop::system_metric(int index) { return GetSystemMetrics(index); }

std::intptr_t Win32Desktop::set_thread_dpi_awareness_context(std::intptr_t context) {
  // Returns the thread's previous context, which the caller passes back in to restore it; 0 means
  // the new one was refused.
  return reinterpret_cast<std::intptr_t>(SetThreadDpiAwarenessContext(reinterpret_cast<DPI_AWARENESS_CONTEXT>(context)));
}

std::int32_t Win32Desktop::thread_dpi_awareness() {
  // Both per-monitor contexts, the first version and V2, give the same awareness value here.
  return GetAwarenessFromDpiAwarenessContext(GetThreadDpiAwarenessContext());
}

std::int32_t Win32Desktop::window_dpi_awareness(Hwnd window) {
  const DPI_AWARENESS_CONTEXT context = GetWindowDpiAwarenessContext(hwnd(window));
  // An invalid window has no context, and is reported as DPI_AWARENESS_INVALID.
  return context ? GetAwarenessFromDpiAwarenessContext(context) : DPI_AWARENESS_INVALID;
}

std::expected<std::uint32_t, std::int32_t> Win32Desktop::query_user_notification_state() {
  QUERY_USER_NOTIFICATION_STATE state{};
  const HRESULT hr = SHQueryUserNotificationState(&state);
  // The error side carries the HRESULT itself; last_error() is not involved.
  if (FAILED(hr)) return std::unexpected(static_cast<std::int32_t>(hr));
  return static_cast<std::uint32_t>(state);
}

}  // namespace calyvane::win
