#pragma once
// The wallpaper host's desktop steps on this desktop: the host window is a
// desktop-type window over the host's rectangle, the web view a WebKitGTK
// view on the application's own scheme, the timers GLib timeouts, the
// covering check the X server's window stack. The Windows-only steps (the
// COM apartment, the graphics device, composition, the browser's power
// throttling, its top-level windows) have nothing to do here.
#include <filesystem>
#include <memory>
#include <string_view>

#include "platform/host_surface.hpp"
#include "wallpaper/host/host_start.hpp"

namespace calyvane {

class LinuxHostPlatform final : public wallpaper::HostPlatform,
                                public wallpaper::HostDesktop,
                                public wallpaper::HostPage {
 public:
  explicit LinuxHostPlatform(std::filesystem::path local_data);

  // HostPlatform
  std::optional<int> attach(wallpaper::HostLog& log, const wallpaper::HostRect& rect) override;
  wallpaper::MonitorRect virtual_screen() override;
  std::expected<wallpaper::HostPage*, wallpaper::WebViewFailure> create_web_view(
      wallpaper::HostLog& log, const wallpaper::PageSource& source, bool windowed,
      wallpaper::HostSession& session) override;
  HostDesktop& desktop() override { return *this; }
  bool run_loop(wallpaper::HostSession& session) override;

  // HostDesktop
  void start_timer(int id, std::uint32_t period_ms) override;
  void stop_timer(int id) override;
  void quit() override;
  void exit_process(int code) override;
  wallpaper::FullscreenAnswer covered(std::optional<win::Rect> scope) override;
  wallpaper::ForegroundInfo foreground() override;
  std::optional<std::string> throttle_browser(std::uint32_t, bool) override { return std::nullopt; }
  std::optional<win::Point> cursor_pos() override;
  bool ctrl_down() override;
  bool shift_down() override;
  std::string root_class_at(win::Point p) override;
  std::uint32_t double_click_time_ms() override;
  std::optional<std::string> set_pointer_hook(bool on) override;

  // HostPage
  bool post_text(std::string_view text) override;
  std::optional<std::string> reload() override;
  void set_visible(bool visible) override;
  std::uint32_t browser_pid() override { return 0; }

  // The page's request to build programs ahead: the list after this prefix.
  static constexpr std::string_view kWarmRequest = "__calyvane:warm-programs:";
  static constexpr std::size_t kMaxWarmList = 8u << 20;
  static constexpr std::uint32_t kWarmBoundMs = 120'000;
  // To the page: a helper page is building its list (the page then leaves
  // those programs' first draws to it), and the helper is done or gone.
  static constexpr std::string_view kWarmBusy = "__calyvane:warm-busy";
  static constexpr std::string_view kWarmOver = "__calyvane:warm-over";

 private:
  // On a software rasteriser a program's first draw builds its code on the
  // page's one thread for up to seconds, and the rasteriser's disk cache
  // keeps it for any process: a helper page in a web process of its own
  // draws the programs the page lists while the page builds its first
  // picture, then is closed. One at a time; a page that reloads meanwhile
  // builds its own.
  void warm_programs(std::string list);

  std::filesystem::path local_data_;
  std::unique_ptr<platform::HostSurface> surface_;
  wallpaper::HostSession* session_ = nullptr;
  wallpaper::HostLog* log_ = nullptr;
  bool quit_before_loop_ = false;
  std::string hidden_by_;  // the program whose opaque icon window hides the wallpaper
  bool warming_ = false;   // a helper page is open
};

}  // namespace calyvane
