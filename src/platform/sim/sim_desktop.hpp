#pragma once
// SimDesktop: a deterministic in-memory Windows desktop behind the desktop
// port, for tests and headless runs.
//
// It keeps a window table (handles of destroyed windows come back after a
// while; positions relative to the parent's client area; a caption frame on
// captioned windows, scaled with DPI, that follows a style change only after
// SetWindowPos with SWP_FRAMECHANGED), sibling
// z-order lists with a topmost band for top-level windows, the shell's
// desktop windows in the layouts Windows builds use, monitors with DPI and a
// topmost taskbar, and a virtual clock. Every mutating call is written to a
// journal, and any call can be made to fail: fail_next("set_parent", 1, 5).
//
// What Windows does that code tends to get wrong is modelled the same way:
// get_parent() answers by the style, not by the tree: WS_POPUP first (the
// owner, even when the window sits in another window's child list or also
// carries WS_CHILD), then WS_CHILD (the parent, the desktop window for one
// left at the top level), nothing for an owned overlapped window; layered
// attributes need WS_EX_LAYERED; a hung shell answers sends only by timing
// out; minimising parks a window at -32000,-32000 and activates the next one;
// DPI awareness is per thread and per window (an unaware window reports 96,
// and own windows of different awareness cannot be parented to each other);
// reading an own window's title sends it WM_GETTEXT; an Explorer restart
// leaves a gap without Progman and announces itself through the message
// loops; monitors come, go and change at run time.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/desktop_wallpaper.hpp"
#include "platform/sim/virtual_clock.hpp"
#include "platform/win_desktop.hpp"

namespace calyvane::sim {

using win::Hmonitor;
using win::Hrgn;
using win::Hwnd;
using win::Point;
using win::Rect;

enum class ShellLayout {
  // Progman holds SHELLDLL_DefView; message 0x052C moves the icon view into a
  // new top-level WorkerW and puts an empty WorkerW right behind it.
  Classic,
  // Progman carries WS_EX_NOREDIRECTIONBITMAP and holds DefView and a WorkerW child.
  Raised,
  // Progman holds DefView and a WorkerW child, without the raised bit.
  ChildWorkerW,
};

struct ShellSpec {
  ShellLayout layout = ShellLayout::Raised;
  bool progman = true;          // false: no shell desktop at all (taskbar only)
  bool icons_hidden = false;    // the icon list view is hidden
  bool workerw_hidden = false;  // the shell's wallpaper WorkerW is created hidden
  // Whether the wallpaper WorkerW exists before anyone asks; by default it
  // does in the child layouts and does not in the classic one.
  std::optional<bool> spawned;
  // The wallpaper WorkerW appears this long after it is asked for (or after
  // the shell starts, when it is there from the start).
  Clock::Duration workerw_delay{0};
  // Hidden WorkerW children of Progman ahead of the shell's own (child layouts).
  int hidden_workerw_before = 0;
  bool hung = false;  // sends to shell windows time out
};

struct MonitorSpec {
  Rect rect;
  std::uint32_t dpi = 96;
  bool primary = false;
  bool taskbar = false;  // a taskbar along the bottom edge (48 px at 96 DPI)
};

struct SimConfig {
  // Empty: one 1920x1080 primary monitor at 96 DPI with a taskbar.
  std::vector<MonitorSpec> monitors;
  ShellSpec shell;
  // The DPI awareness context every thread of this process starts with (what
  // the executable's manifest declares).
  std::intptr_t process_dpi_context = win::kDpiContextUnaware;
};

// GetAwarenessFromDpiAwarenessContext of the pseudo contexts.
inline std::int32_t dpi_awareness_of(std::intptr_t context) {
  switch (context) {
    case win::kDpiContextUnaware: return win::kDpiAwarenessUnaware;
    case win::kDpiContextSystemAware: return win::kDpiAwarenessSystemAware;
    case win::kDpiContextPerMonitorAware:
    case win::kDpiContextPerMonitorAwareV2: return win::kDpiAwarenessPerMonitorAware;
    case -5: return win::kDpiAwarenessUnaware;  // unaware, GDI scaled
    default: return win::kDpiAwarenessInvalid;
  }
}

// How long a send from another thread waits for the window's thread to pump
// before the simulation gives up on it as a deadlock (Windows would wait
// forever).
inline constexpr std::chrono::milliseconds kCrossThreadSendLimit{1000};

// How long Explorer is away when it restarts, unless a test says otherwise.
inline constexpr Clock::Duration kExplorerRestartGap{1500};

// Test application windows.
enum class AppKind {
  Normal,                // captioned 800x600 window inside the monitor
  Maximized,             // covers the work area, frame overhanging by 8 px
  BorderlessFullscreen,  // popup exactly the monitor's size
  Minimized,             // iconic, parked at -32000,-32000
  Cloaked,               // monitor-sized popup on another virtual desktop
  Transparent,           // monitor-sized WS_EX_TRANSPARENT overlay
  ExclusiveD3d,          // topmost monitor-sized popup; sets QUNS_RUNNING_D3D_FULL_SCREEN
};

// A foreign window added by a test.
struct WindowOptions {
  std::string class_name = "AppWindow";
  std::string title;
  std::uint32_t pid = 0;  // 0: a new process
  std::uint32_t style = win::kWsPopup | win::kWsVisible;
  std::uint32_t ex_style = 0;
  Rect rect;          // screen coordinates, or parent-client ones with WS_CHILD
  Hwnd parent = 0;    // parent with WS_CHILD, owner without
  bool cloaked = false;
  std::intptr_t dpi_context = win::kDpiContextPerMonitorAwareV2;
};

class SimDesktop final : public win::WinDesktop, public win::DesktopWallpaper {
 public:
  static constexpr std::uint32_t kOwnPid = 1000;

  explicit SimDesktop(SimConfig config = {});

  VirtualClock& clock() { return clock_; }

  // --- the shell
  Hwnd progman() const { return progman_; }
  Hwnd defview() const { return defview_; }
  // The WorkerW made for the wallpaper (0 until it exists): a child of
  // Progman in the child layouts, the empty top-level one in the classic one.
  Hwnd shell_workerw() const { return shell_workerw_; }
  // Classic layout: the top-level WorkerW that holds the icon view.
  Hwnd icon_workerw() const { return icon_workerw_; }
  Hwnd taskbar() const { return taskbar_; }
  std::uint32_t explorer_pid() const { return explorer_pid_; }
  void set_shell_hung(bool hung);
  // Explorer ends and starts again: every shell window dies with all its
  // descendants (own windows among them get WM_DESTROY) at once; `gap` later
  // on the virtual clock the shell is built anew with new handles, and
  // "TaskbarCreated" is posted to the top-level windows (delivered by pump()).
  void restart_explorer(Clock::Duration gap = kExplorerRestartGap);

  // --- applications
  Hwnd add_app_window(AppKind kind, std::size_t monitor = 0, std::uint32_t pid = 0);
  Hwnd add_window(const WindowOptions& spec);
  void set_foreground(Hwnd window);
  void set_cloaked(Hwnd window, bool cloaked);
  // Overrides the notification state (none: derived from the windows).
  void set_notification_state(std::optional<std::uint32_t> state);
  // The calling thread's message loop turn: answers what other threads sent
  // to its windows, then delivers the posted messages.
  void pump();

  // --- displays at run time: each change posts WM_DISPLAYCHANGE to the
  // top-level windows of this process, and WM_DPICHANGED to the per-monitor
  // aware ones whose DPI it changes (all delivered by pump()). The shell's
  // desktop windows follow the new virtual screen.
  Hmonitor add_monitor(const MonitorSpec& spec);
  bool remove_monitor(Hmonitor monitor);
  bool change_monitor(Hmonitor monitor, Rect rect, std::uint32_t dpi);

  // --- each monitor's own wallpaper (the DesktopWallpaper port below):
  // images by device path, one background colour and one position. Calls
  // fail on request through fail_next with the operations "co_initialize",
  // "dw_open", "dw_count", "dw_path_at", "dw_rect", "dw_get_wallpaper",
  // "dw_set_wallpaper", "dw_get_color", "dw_set_color", "dw_set_position";
  // the error is the HRESULT.
  std::string monitor_wallpaper(Hmonitor monitor);
  std::string monitor_device_path(Hmonitor monitor);
  void set_monitor_wallpaper(Hmonitor monitor, std::string image);
  std::uint32_t desktop_background_color();
  void set_desktop_background_color(std::uint32_t colorref);
  std::int32_t desktop_wallpaper_position();
  // Slots without a device path (detached displays) after the monitors.
  void set_inactive_wallpaper_slots(int count);
  // Wallpaper objects open right now (each open() not yet closed).
  int open_wallpaper_objects();

  // --- inspection
  const std::vector<Hmonitor>& monitor_handles() const { return monitor_order_; }
  std::optional<Rect> window_region(Hwnd window);
  std::optional<std::uint8_t> layered_alpha(Hwnd window);
  std::optional<std::uint32_t> corner_preference(Hwnd window);
  // The calling thread's DPI awareness context.
  std::intptr_t thread_dpi_context();
  // Mutating calls in order, e.g. "set_window_pos 0x10044 after=0x1 0,0 0x0 flags=0x13".
  std::vector<std::string> journal();
  void clear_journal();
  // The next `count` calls of the port method `op` fail with `error`.
  void fail_next(std::string op, int count, std::uint32_t error);

  // --- WindowTree
  Hwnd find_window_ex(Hwnd parent, Hwnd child_after, std::string_view class_name) override;
  std::vector<Hwnd> enum_windows() override;
  std::vector<Hwnd> enum_child_windows(Hwnd parent) override;
  Hwnd get_window(Hwnd window, win::Relation relation) override;
  Hwnd get_parent(Hwnd window) override;
  Hwnd get_ancestor(Hwnd window, win::Ancestor kind) override;
  std::optional<std::string> class_name(Hwnd window) override;
  std::string window_text(Hwnd window) override;
  std::string internal_window_text(Hwnd window) override;
  std::uint32_t window_process_id(Hwnd window) override;
  std::uint32_t current_process_id() override { return kOwnPid; }
  bool is_window(Hwnd window) override;
  bool is_window_visible(Hwnd window) override;
  bool is_iconic(Hwnd window) override;
  std::optional<Rect> window_rect(Hwnd window) override;
  std::optional<Rect> client_rect(Hwnd window) override;
  std::optional<Point> client_to_screen(Hwnd window, Point p) override;
  std::uint32_t get_style(Hwnd window) override;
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
  bool set_window_region(Hwnd window, Hrgn region, bool redraw) override;
  bool delete_region(Hrgn region) override;
  bool set_window_corner_preference(Hwnd window, std::uint32_t preference) override;
  std::optional<std::uint32_t> cloaked(Hwnd window) override;
  bool invalidate(Hwnd window, bool erase) override;
  bool update_window(Hwnd window) override;
  Hwnd foreground_window() override;
  Hwnd desktop_window() override { return desktop_; }
  Hwnd window_from_point(Point p) override;
  std::optional<std::uintptr_t> send_message_timeout(Hwnd window, std::uint32_t msg, std::uintptr_t wparam,
                                                     std::intptr_t lparam, std::uint32_t flags,
                                                     std::uint32_t timeout_ms) override;
  bool post_message(Hwnd window, std::uint32_t msg, std::uintptr_t wparam, std::intptr_t lparam) override;
  std::uint32_t register_window_message(std::string_view name) override;
  bool register_window_class(std::string_view class_name, win::WindowProc proc) override;
  Hwnd create_window(const win::WindowCreate& params) override;
  bool destroy_window(Hwnd window) override;
  std::uint32_t last_error() override;

  // --- Displays
  std::vector<win::MonitorEntry> enum_display_monitors() override;
  std::optional<win::MonitorInfo> monitor_info(Hmonitor monitor) override;
  Hmonitor monitor_from_window(Hwnd window, std::uint32_t flags) override;
  Hmonitor monitor_from_point(Point p, std::uint32_t flags) override;
  std::optional<std::uint32_t> monitor_dpi(Hmonitor monitor) override;
  std::uint32_t window_dpi(Hwnd window) override;
  std::optional<std::string> display_device_path(std::string_view device_name) override;
  int system_metric(int index) override;
  std::intptr_t set_thread_dpi_awareness_context(std::intptr_t context) override;
  std::int32_t thread_dpi_awareness() override;
  std::int32_t window_dpi_awareness(Hwnd window) override;

  // --- ShellState
  std::expected<std::uint32_t, std::int32_t> query_user_notification_state() override;

  // --- DesktopWallpaper
  std::int32_t co_initialize() override;
  void co_uninitialize() override;
  win::WinResult<void> open() override;
  void close() override;
  win::WinResult<std::uint32_t> monitor_device_path_count() override;
  win::WinResult<std::string> monitor_device_path_at(std::uint32_t index) override;
  win::WinResult<Rect> monitor_rect(const std::string& device_path) override;
  win::WinResult<std::string> wallpaper(const std::string& device_path) override;
  win::WinResult<void> set_wallpaper(const std::optional<std::string>& device_path, const std::string& image) override;
  win::WinResult<std::uint32_t> background_color() override;
  win::WinResult<void> set_background_color(std::uint32_t colorref) override;
  win::WinResult<std::int32_t> position() override;
  win::WinResult<void> set_position(std::int32_t position) override;

 private:
  struct Win {
    Hwnd handle = 0;
    std::string cls;
    std::string title;
    std::uint32_t pid = 0;
    Hwnd parent = 0;  // the tree parent; 0 for top-level windows
    Hwnd owner = 0;
    std::uint32_t style = 0;
    std::uint32_t ex_style = 0;
    std::intptr_t user_data = 0;
    Rect pos;  // in the parent's client coordinates (screen for top-level)
    std::optional<Rect> normal;  // the placement to restore while minimised or maximised
    std::uint32_t frame_style = 0;  // the style the frame was last computed from
    std::intptr_t dpi_context = win::kDpiContextPerMonitorAwareV2;  // own windows: the creating thread's
    std::thread::id thread;  // own windows: the thread that created them
    std::optional<Rect> region;  // relative to the window's top-left corner
    bool cloaked = false;
    bool d3d_exclusive = false;
    std::optional<std::uint8_t> alpha;
    std::optional<std::uint32_t> corner;
    std::vector<Hwnd> children;  // z-order, top first
    win::WindowProc proc;
  };
  struct Monitor {
    Hmonitor handle = 0;
    Rect rect;
    Rect work;
    std::uint32_t dpi = 96;
    bool primary = false;
    bool taskbar = false;
    std::string device_name;
    std::string device_path;
    std::string wallpaper;  // the image it shows; empty: the background colour
  };
  struct Failure {
    int count = 0;
    std::uint32_t error = 0;
  };
  struct CrossSend {
    Hwnd window;
    std::thread::id thread;
    std::shared_ptr<bool> answered;
  };
  struct Posted {
    Hwnd window;
    std::uint32_t msg;
    std::uintptr_t wparam;
    std::intptr_t lparam;
  };

  // window table
  Win* find(Hwnd h);
  Win& make(Win w, bool at_bottom = false);
  std::vector<Hwnd>& siblings(const Win& w);
  void unlink(const Win& w);
  void insert_top(const Win& w);
  void insert_after(const Win& w, Hwnd after);
  bool reorder(Win& w, Hwnd insert_after);
  Point screen_origin(const Win& w);
  Point client_origin(const Win& w);
  Rect frame(const Win& w);  // client insets: left, top, right, bottom
  Rect screen_rect(const Win& w);
  void destroy_tree(Hwnd h);
  std::intptr_t deliver(Hwnd h, std::uint32_t msg, std::uintptr_t wparam, std::intptr_t lparam);
  Hwnd hit(const std::vector<Hwnd>& list, Point p);
  bool failing(std::string_view op);
  bool invalid(Hwnd h, Win*& w);
  void note(std::string line);
  Rect virtual_screen() const;
  Monitor* monitor(Hmonitor h);
  Monitor* monitor_of(const Win& w);
  std::uint32_t dpi_of(const Win& w);
  std::intptr_t& thread_context();
  void activate_next(Hwnd leaving);
  void displays_changed(const std::map<Hwnd, std::uint32_t>& dpi_before);
  std::map<Hwnd, std::uint32_t> own_top_level_dpis();
  void fit_shell_to_screen();
  Monitor make_monitor(const MonitorSpec& spec, int index);

  // shell
  void build_shell();
  void request_workerw();
  void create_shell_workerw();
  std::intptr_t shell_proc(Hwnd h, std::uint32_t msg);

  std::recursive_mutex mu_;
  VirtualClock clock_;
  ShellSpec shell_;
  std::map<Hwnd, Win> wins_;
  std::vector<Hwnd> top_;
  Hwnd next_handle_ = 0x10010;
  std::uint32_t next_pid_ = 4000;
  Hwnd desktop_ = 0;
  Hwnd fg_ = 0;
  std::uint32_t last_error_ = 0;
  std::map<Hrgn, Rect> regions_;
  Hrgn next_region_ = 0x30010;
  std::map<std::string, win::WindowProc> classes_;
  std::map<std::string, std::uint32_t> messages_;
  std::vector<Posted> posted_;
  std::vector<CrossSend> cross_sends_;
  std::condition_variable_any answered_;
  std::map<std::string, Failure, std::less<>> failures_;
  std::vector<std::string> journal_;
  std::vector<Monitor> monitors_;
  std::vector<Hmonitor> monitor_order_;
  std::optional<std::uint32_t> notification_override_;
  std::intptr_t process_dpi_context_ = win::kDpiContextUnaware;
  std::map<std::thread::id, std::intptr_t> thread_dpi_contexts_;
  std::uint32_t system_dpi_ = 96;
  std::deque<Hwnd> free_handles_;
  Hmonitor next_monitor_ = 0x20010;
  int next_monitor_index_ = 1;

  std::uint64_t explorer_gen_ = 0;
  std::uint32_t explorer_pid_ = 0;
  Hwnd progman_ = 0;
  Hwnd defview_ = 0;
  Hwnd shell_workerw_ = 0;
  Hwnd icon_workerw_ = 0;
  Hwnd taskbar_ = 0;
  bool workerw_pending_ = false;

  // each monitor's own wallpaper
  std::optional<win::WinError> wallpaper_failure(std::string_view op);
  Monitor* monitor_by_path(const std::string& device_path);
  std::uint32_t background_color_ = 0;
  std::int32_t wallpaper_position_ = win::kDwposFill;
  int inactive_wallpaper_slots_ = 0;
  int open_wallpaper_objects_ = 0;
};

}  // namespace calyvane::sim
