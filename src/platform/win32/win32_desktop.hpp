/*
 * Lets wallpaper code that knows only WinDesktop drive the live window system, by overriding the
 * three interfaces joined there. The class declares no data members, so calls are tied together by
 * state that Windows holds: a handle answered by one method is passed to the next, and a failure
 * is explained by last_error(). Any window can be destroyed between two calls, so a handle that
 * was valid a moment ago may already fail.
 */
#pragma once
// The desktop port on real Windows: each method is the one Win32 call it is
// named after, with handles and texts converted at the boundary.
#include "platform/win_desktop.hpp"

namespace calyvane::win {

class Win32Desktop final : public WinDesktop {
 public:
  // --- WindowTree
  Hwnd find_window_ex(Hwnd parent, Hwnd child_after, std::string_view class_name) override;
  // The list is a snapshot: a window closed after the call is still in it, so callers must accept
  // failures on single entries.
  std::vector<Hwnd> enum_windows() override;
  std::vector<Hwnd> enum_child_windows(Hwnd parent) override;
  Hwnd get_window(Hwnd window, Relation relation) override;
  Hwnd get_parent(Hwnd window) override;
  Hwnd get_ancestor(Hwnd window, Ancestor kind) override;
  std::optional<std::string> class_name(Hwnd window) override;
  std::string window_text(Hwnd window) override;
  std::string internal_window_text(Hwnd window) override;
  std::uint32_t window_process_id(Hwnd window) override;
  std::uint32_t current_process_id() override;
  bool is_window(Hwnd window) override;
  bool is_window_visible(Hwnd window) override;
  bool is_iconic(Hwnd window) override;
  std::optional<Rect> window_rect(Hwnd window) override;
  std::optional<Rect> client_rect(Hwnd window) override;
  std::optional<Point> client_to_screen(Hwnd window, Point p) override;
  std::uint32_t get_style(Hwnd window) override;
  // Windows caches frame data, so a change to the border or caption bits shows only after
  // set_window_pos with kSwpFrameChanged.
  std::uint32_t set_style(Hwnd window, std::uint32_t style) override;
  std::uint32_t get_ex_style(Hwnd window) override;
  std::uint32_t set_ex_style(Hwnd window, std::uint32_t ex_style) override;
  std::intptr_t get_user_data(Hwnd window) override;
  std::intptr_t set_user_data(Hwnd window, std::intptr_t value) override;
  Hwnd set_parent(Hwnd window, Hwnd parent) override;
  bool set_window_pos(Hwnd window, Hwnd insert_after, std::int32_t x, std::int32_t y, std::int32_t cx,
                      std::int32_t cy, std::uint32_t flags) override;
  bool show_window(Hwnd window, int command) override;
  bool set_layered_window_attributes(Hwnd window, std::uint32_t color_key, std::uint8_t alpha,
                                     std::uint32_t flags) override;
  Hrgn create_rect_region(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom) override;
  // Ownership of the region moves only on success. After a failure the caller still holds it and
  // must release it with delete_region.
  bool set_window_region(Hwnd window, Hrgn region, bool redraw) override;
  bool delete_region(Hrgn region) override;
  bool set_window_corner_preference(Hwnd window, std::uint32_t preference) override;
  std::optional<std::uint32_t> cloaked(Hwnd window) override;
  bool invalidate(Hwnd window, bool erase) override;
  bool update_window(Hwnd window) override;
  Hwnd foreground_window() override;
  Hwnd desktop_window() override;
  Hwnd window_from_point(Point p) override;
  // An engaged optional holding 0 is a real answer from the window, so test for presence and not
  // for a non-zero value.
  std::optional<std::uintptr_t> send_message_timeout(Hwnd window, std::uint32_t msg, std::uintptr_t wparam,
                                                     std::intptr_t lparam, std::uint32_t flags,
                                                     std::uint32_t timeout_ms) override;
  bool post_message(Hwnd window, std::uint32_t msg, std::uintptr_t wparam, std::intptr_t lparam) override;
  std::uint32_t register_window_message(std::string_view name) override;
  bool register_window_class(std::string_view class_name, WindowProc proc) override;
  Hwnd create_window(const WindowCreate& params) override;
  bool destroy_window(Hwnd window) override;
  // Keep the returned handle: call_window_proc needs it to pass messages on, and set_window_proc
  // needs it to undo the subclassing.
  ProcHandle subclass_window(Hwnd window, WindowProc proc) override;
  ProcHandle set_window_proc(Hwnd window, ProcHandle proc) override;
  std::intptr_t call_window_proc(ProcHandle proc, Hwnd window, std::uint32_t msg, std::uintptr_t wparam,
                                 std::intptr_t lparam) override;
  std::intptr_t def_window_proc(Hwnd window, std::uint32_t msg, std::uintptr_t wparam, std::intptr_t lparam) override;
  bool register_raw_input_devices(const std::vector<RawInputDevice>& devices) override;
  // The argument is good only while its WM_INPUT message is being handled, so read it there and do
  // not store it.
  std::optional<RawInput> raw_input_data(std::intptr_t raw_input) override;
  std::optional<Point> cursor_pos() override;
  // The code is kept per thread and later calls may overwrite it, so read it straight after the
  // failure, on the same thread.
  std::uint32_t last_error() override;

  // --- Displays
  std::vector<MonitorEntry> enum_display_monitors() override;
  std::optional<MonitorInfo> monitor_info(Hmonitor monitor) override;
  Hmonitor monitor_from_window(Hwnd window, std::uint32_t flags) override;
  Hmonitor monitor_from_point(Point p, std::uint32_t flags) override;
  std::optional<std::uint32_t> monitor_dpi(Hmonitor monitor) override;
  std::uint32_t window_dpi(Hwnd window) override;
  std::optional<std::string> display_device_path(std::string_view device_name) override;
  int system_metric(int index) override;
  // Affects the calling thread only. Save the answer and pass it back to restore the earlier
  // context.
  std::intptr_t set_thread_dpi_awareness_context(std::intptr_t context) override;
  std::int32_t thread_dpi_awareness() override;
  std::int32_t window_dpi_awareness(Hwnd window) override;

  // --- ShellState
  std::expected<std::uint32_t, std::int32_t> query_user_notification_state() override;
};

}  // namespace calyvane::win
