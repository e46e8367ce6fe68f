#pragma once
// The wallpaper host on the Windows desktop port: the window behind the
// icons (host_window.hpp), the fullscreen detection, the pointer state and
// the window timers. What the port has no call for (timers, the mouse hook,
// the key state, the web view, the message loop) comes in as functions.
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "platform/win_desktop.hpp"
#include "wallpaper/host/host_start.hpp"
#include "wallpaper/host/host_window.hpp"

namespace calyvane::wallpaper {

struct WinHostInput {
  std::function<std::optional<win::Point>()> cursor_pos = [] { return std::nullopt; };
  std::function<bool()> ctrl_down = [] { return false; };
  std::function<bool()> shift_down = [] { return false; };
  std::function<std::uint32_t()> double_click_time = [] { return 500u; };
  // Installs or removes the low-level mouse hook; the error text on failure.
  std::function<std::optional<std::string>(bool)> set_hook = [](bool) { return std::nullopt; };
  std::function<std::optional<std::string>(std::uint32_t, bool)> throttle = [](std::uint32_t, bool) {
    return std::nullopt;
  };
};

using WebViewFactory =
    std::function<std::expected<HostPage*, WebViewFailure>(const PageSource&, bool windowed, HostSession&)>;
// Runs the message loop until quit() was called; false when taking a message failed.
using MessageLoop = std::function<bool(HostSession&)>;
using ProcessExit = std::function<void(int)>;

class WinHostPlatform final : public HostPlatform, public HostDesktop {
 public:
  WinHostPlatform(win::WinDesktop& desktop, platform::EnvLookup env, WinHostInput input, WebViewFactory web_view,
                  MessageLoop loop, ProcessExit exit, HostNotifications notes = {});

  // HostPlatform
  std::optional<int> attach(HostLog& log, const HostRect& rect) override;
  void startup_diagnostics(HostLog& log) override;
  void hit_probe(HostLog& log, const std::string& label) override;
  MonitorRect virtual_screen() override;
  std::expected<HostPage*, WebViewFailure> create_web_view(HostLog& log, const PageSource& source, bool windowed,
                                                           HostSession& session) override;
  void register_taskbar_created() override;
  HostDesktop& desktop() override { return *this; }
  bool run_loop(HostSession& session) override;

  // HostDesktop
  void start_timer(int id, std::uint32_t period_ms) override { timers_[id] = period_ms; }
  void stop_timer(int id) override { timers_.erase(id); }
  void quit() override { quit_ = true; }
  void exit_process(int code) override { exit_(code); }
  FullscreenAnswer covered(std::optional<win::Rect> scope) override;
  ForegroundInfo foreground() override;
  std::optional<std::string> throttle_browser(std::uint32_t pid, bool throttled) override;
  std::optional<win::Point> cursor_pos() override { return input_.cursor_pos(); }
  bool ctrl_down() override { return input_.ctrl_down(); }
  bool shift_down() override { return input_.shift_down(); }
  std::string root_class_at(win::Point p) override;
  std::uint32_t double_click_time_ms() override { return input_.double_click_time(); }
  std::optional<std::string> set_pointer_hook(bool on) override { return input_.set_hook(on); }
  void dump_zorder() override;
  void probe_desktop_input(const std::string& label) override;

  // For the loop and tests.
  const std::map<int, std::uint32_t>& timers() const { return timers_; }
  bool quit_requested() const { return quit_; }
  const HostWindowState& window() const { return state_; }
  HostWindowProc* proc() { return proc_.get(); }

 private:
  win::WinDesktop& desktop_;
  platform::EnvLookup env_;
  WinHostInput input_;
  WebViewFactory web_view_;
  MessageLoop loop_;
  ProcessExit exit_;
  HostNotifications notes_;
  HostLog* log_ = nullptr;
  HostWindowState state_;
  std::unique_ptr<HostWindowProc> proc_;
  std::map<int, std::uint32_t> timers_;
  bool quit_ = false;
  bool diag_ = false;
};

}  // namespace calyvane::wallpaper
