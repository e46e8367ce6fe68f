#pragma once
// The desktop-wallpaper plug-in's managed state and its attach/detach: a web
// view window of the application is re-parented into the shell's WorkerW
// behind the desktop icons, optionally placed over one named monitor, and
// given back on request. Window work runs on the shell's main thread; callers
// on other threads wait for it. Without a Windows shell the same operations
// go to the platform's own desktop (on Linux an X server: the window goes
// into a desktop-level window of ours), which delivers input itself.
//
// The plug-in writes no log lines: it reports through its answers and its
// "wallpaper://" events.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop_attach.hpp"
#include "platform/shell/shell.hpp"
#include "platform/win_desktop.hpp"
#include "wallpaper/plugin/raw_input.hpp"
#include "wallpaper/plugin/wallpaper_error.hpp"

namespace calyvane::wallpaper {

template <typename T = void>
using PluginResult = std::expected<T, WallpaperError>;

inline constexpr std::string_view kEventAttached = "wallpaper://attached";
inline constexpr std::string_view kEventDetached = "wallpaper://detached";
inline constexpr std::string_view kEventPinned = "wallpaper://pinned";
inline constexpr std::string_view kEventUnpinned = "wallpaper://unpinned";
inline constexpr std::string_view kEventReattached = "wallpaper://reattached";
inline constexpr std::string_view kEventOcclusion = "wallpaper://occlusion";

struct AttachRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const AttachRect&) const = default;
};

struct AttachOptions {
  std::optional<AttachRect> rect;  // client area in virtual-screen coordinates; none: not moved
  bool forward_mouse = false;
  bool forward_keyboard = false;
  bool operator==(const AttachOptions&) const = default;
};

struct LabelState {
  bool attached = false;
  bool pinned = false;
};

struct InputTarget {
  std::string label;
  win::Hwnd window = 0;
  win::Hwnd render_widget = 0;
  bool forward_mouse = false;
  bool forward_keyboard = false;
};

// What the plug-in reaches of the machine.
struct WallpaperDeps {
  // The Windows desktop; null where there is none.
  std::shared_ptr<win::WinDesktop> desktop;
  // Without a Windows desktop: the desktop of this platform (an X server);
  // null where there is none either (the commands that need a desktop then
  // answer Unsupported naming this platform).
  std::shared_ptr<platform::DesktopAttach> other_desktop;
  // The native handle of a shell window; unset: its native_handle().
  std::function<std::optional<win::Hwnd>(shell::ShellWindow&)> handle_of;
  // The pause between WorkerW searches (on the main thread); unset: a real sleep.
  std::function<void(std::chrono::milliseconds)> sleep;
  // Starts a detached thread running `body`; false when it cannot be
  // started. Unset: a std::thread.
  std::function<bool(std::function<void()> body)> start_thread;
  // The platform named in Unsupported answers.
  std::string platform_name = "linux";
  // Mouse-move throttle and focus step; unset: the process's steady clock.
  Clock* clock = nullptr;
};

std::string_view default_window_label();

class Wallpaper {
 public:
  explicit Wallpaper(WallpaperDeps deps);

  // May be called on any thread; block until the main-thread part has run.
  PluginResult<> attach(shell::Shell& shell, const std::string& label, const std::optional<std::string>& monitor,
                        bool forward_mouse, bool forward_keyboard);
  PluginResult<> detach(shell::Shell& shell, const std::string& label);

  bool is_attached(const std::string& label) const;
  bool is_pinned(const std::string& label) const;
  // Write a flag, creating the label's entry; whether the value changed.
  bool set_attached(const std::string& label, bool value);
  bool set_pinned(const std::string& label, bool value);
  void forget_label_state(const std::string& label);

  // Main thread only.
  PluginResult<> attach_window(shell::ShellWindow& window, const AttachOptions& options);
  PluginResult<> detach_window(shell::ShellWindow& window);

  void forget_attachment(const std::string& label);
  std::vector<std::pair<std::string, AttachOptions>> attachments() const;

  PluginResult<> register_input_target(const std::string& label, win::Hwnd window, bool forward_mouse,
                                       bool forward_keyboard);
  void remove_input_targets(win::Hwnd window);
  std::vector<InputTarget> input_targets() const;

  // The helper window's procedure: raw-input registration (WM_APP+1), raw
  // input (WM_INPUT) forwarded while the desktop is in the foreground, and
  // the shell's "TaskbarCreated".
  std::optional<std::intptr_t> helper_window_proc(win::Hwnd hwnd, std::uint32_t msg, std::uintptr_t wparam,
                                                  std::intptr_t lparam);
  bool raw_input_registered() const { return raw_input_registered_.load(); }
  // Called with the label of the first keyboard target when input arrives
  // on the desktop (at most once a second): gives that window the focus.
  void set_focus_callback(std::function<void(const std::string&)> callback);

  // The window takes mouse and keyboard input on the desktop, or none (main thread).
  PluginResult<> set_interactive_window(shell::ShellWindow& window, bool interactive);

  // Pinning: the window stays above all others and refuses to be minimised
  // (main thread).
  PluginResult<> pin_window(shell::ShellWindow& window);
  PluginResult<> unpin_window(shell::ShellWindow& window);
  bool is_pinned_window(win::Hwnd window) const;

  // The shell destroyed a window.
  void on_window_destroyed(const std::string& label);

  // The shell the plug-in was set up with (re-attachment and events).
  void set_shell(shell::Shell* shell) { shell_.store(shell); }

  // The helper window: created on the first attachment; it hears of
  // Explorer restarts ("TaskbarCreated") and re-attaches every registered
  // window on a thread of its own, at most one at a time.
  PluginResult<> ensure_helper();
  win::Hwnd helper_window() const;
  bool reattach_in_progress() const { return reattaching_.load(); }
  // One re-attachment: at most five passes, each after a pause, until one
  // re-attaches every registered window without a failure.
  void reattach_all(shell::Shell& shell);

  // Whether a fullscreen application, presentation or busy state covers the
  // desktop (main thread).
  PluginResult<bool> probe_occlusion();
  // Starts the occlusion monitor unless it runs: one cycle a second.
  void start_occlusion_monitor(shell::Shell& shell);
  void stop_occlusion_monitor() { occlusion_running_ = false; }
  // Monitor threads that have not ended yet.
  int occlusion_threads() const { return occlusion_threads_.load(); }
  // One cycle: every attached window whose occluded value differs from
  // `seen` gets "wallpaper://occlusion".
  void occlusion_cycle(shell::Shell& shell, std::map<std::string, bool>& seen);

  std::atomic<bool>& occlusion_running() { return occlusion_running_; }
  const WallpaperDeps& deps() const { return deps_; }

  // Looks a window up by label and resolves its native handle.
  PluginResult<std::shared_ptr<shell::ShellWindow>> window_by_label(shell::Shell& shell, const std::string& label) const;
  PluginResult<win::Hwnd> native_handle(shell::ShellWindow& window) const;
  // Runs `f` on the main thread and waits for its result.
  PluginResult<> on_main_thread(shell::Shell& shell, const std::function<PluginResult<>()>& f) const;
  PluginResult<> require_desktop(std::string_view feature) const;

 private:
  std::optional<win::Hwnd> find_wallpaper_workerw(win::WinDesktop& d) const;
  PluginResult<> place(win::WinDesktop& d, win::Hwnd hwnd, const AttachRect& r) const;
  win::Hwnd find_render_widget(win::WinDesktop& d, win::Hwnd window) const;

  std::intptr_t on_taskbar_created();
  bool desktop_in_foreground(win::WinDesktop& d) const;
  bool post_to_target(win::WinDesktop& d, InputTarget& t, std::uint32_t msg, std::uintptr_t wparam,
                      std::intptr_t lparam) const;
  bool foreground_is_target(win::WinDesktop& d) const;
  void on_raw_input(win::WinDesktop& d, std::intptr_t raw);
  void focus_step(win::WinDesktop& d);
  void forward_mouse_message(win::WinDesktop& d, std::uint32_t msg, win::Point screen, std::uintptr_t wparam);
  void forward_key_message(win::WinDesktop& d, std::uint32_t msg, std::uintptr_t wparam, std::intptr_t lparam);
  std::intptr_t pin_subclass_proc(win::Hwnd hwnd, std::uint32_t msg, std::uintptr_t wparam, std::intptr_t lparam);
  std::optional<win::ProcHandle> take_saved_proc(win::Hwnd window);
  Clock::TimePoint now() const;

  std::mutex move_mu_;
  MoveThrottle move_throttle_;
  std::mutex focus_mu_;
  std::optional<Clock::TimePoint> last_focus_;
  std::mutex focus_cb_mu_;
  std::shared_ptr<std::function<void(const std::string&)>> focus_callback_;
  std::atomic<bool> raw_input_registered_{false};
  mutable std::mutex pins_mu_;
  std::map<win::Hwnd, win::ProcHandle> pins_;
  std::atomic<std::uint64_t> occlusion_generation_{0};
  std::atomic<int> occlusion_threads_{0};

  WallpaperDeps deps_;
  std::atomic<shell::Shell*> shell_{nullptr};
  mutable std::mutex helper_mu_;
  win::Hwnd helper_ = 0;
  std::uint32_t taskbar_created_ = 0;
  std::atomic<bool> reattaching_{false};
  std::atomic<bool> occlusion_running_{false};
  mutable std::mutex labels_mu_;
  std::map<std::string, LabelState> labels_;
  mutable std::mutex registry_mu_;
  std::map<std::string, AttachOptions> registry_;
  mutable std::mutex targets_mu_;
  std::vector<InputTarget> targets_;
};

// Sends {windowLabel: label} under `event` to every listener.
void emit_window_event(shell::Shell& shell, std::string_view event, const std::string& label);

}  // namespace calyvane::wallpaper
