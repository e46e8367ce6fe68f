// The player's desktop-level window on X11. Its own display connection,
// independent of the toolkit's, so it works from any thread.
#include "platform/desktop_player_windows.hpp"

#include <poll.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>

#include "logging/log.hpp"
#include "platform/gtk/x11_errors.hpp"
#include "platform/gtk/x11_icon_window.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace calyvane::platform {

namespace {

constexpr std::string_view kX11PlayerWindowsLog = "MPV";

class X11PlayerWindows final : public PlayerWindows {
 public:
  explicit X11PlayerWindows(std::function<std::optional<win::Rect>()> monitor) : monitor_(std::move(monitor)) {}

  ~X11PlayerWindows() override {
    if (keeper_.joinable()) {
      const char byte = 1;
      (void)!::write(wake_[1], &byte, 1);
      keeper_.join();
      ::close(wake_[0]);
      ::close(wake_[1]);
    }
    std::lock_guard lock(mu_);
    if (dpy_) {
      if (window_) XDestroyWindow(dpy_, window_);
      unroute_x11_errors(dpy_);
      XCloseDisplay(dpy_);
    }
  }

  std::vector<std::string> display_args(std::optional<win::Hwnd> target) override {
    if (!target) return {};
    return {"--wid=" + std::to_string(*target)};
  }

  // The player draws straight into our window: it is the player's window
  // as soon as the player runs.
  std::optional<win::Hwnd> find_window(std::uint32_t pid) override {
    std::lock_guard lock(mu_);
    if (!window_) return std::nullopt;
    owner_ = pid;
    return static_cast<win::Hwnd>(window_);
  }

  Result<void> embed(win::Hwnd target, win::Hwnd window) override {
    std::lock_guard lock(mu_);
    if (!window_ || target != window_ || window != window_) return fail_message("Embed target is not the desktop window");
    place_locked(true);
    log::info(kX11PlayerWindowsLog, "✅ MPV window embedded to desktop");
    return {};
  }

  // Sized and placed, but shown only once a player is embedded into it: a
  // launch that never gets that far leaves no black window over the desktop.
  Result<std::optional<win::Hwnd>> default_target() override {
    std::lock_guard lock(mu_);
    if (!ensure_locked()) return std::optional<win::Hwnd>{};
    place_locked(false);
    return std::optional<win::Hwnd>{static_cast<win::Hwnd>(window_)};
  }

  bool is_desktop_target(win::Hwnd target) override {
    std::lock_guard lock(mu_);
    return window_ != 0 && target == window_;
  }

  // Called when the player is stopped and when it ends by itself (its
  // output closes): the window goes with the player that drew into it.
  void player_gone(std::uint32_t pid) override {
    std::lock_guard lock(mu_);
    if (!dpy_ || !window_ || pid != owner_) return;
    XUnmapWindow(dpy_, window_);
    XSync(dpy_, False);
    owner_ = 0;
    shown_ = false;
  }

 private:
  bool ensure_locked() {
    if (window_) return true;
    if (!dpy_) {
      XInitThreads();
      dpy_ = XOpenDisplay(nullptr);
      if (!dpy_) {
        log::info(kX11PlayerWindowsLog, "No X display: the player keeps a window of its own");
        return false;
      }
      route_x11_errors(dpy_, nullptr);  // a window of the player may go at any time
    }
    const int screen = DefaultScreen(dpy_);
    XSetWindowAttributes attrs{};
    attrs.background_pixel = BlackPixel(dpy_, screen);
    attrs.override_redirect = False;
    window_ = XCreateWindow(dpy_, RootWindow(dpy_, screen), 0, 0, 1, 1, 0, CopyFromParent, InputOutput,
                            CopyFromParent, CWBackPixel, &attrs);
    if (!window_) return false;
    XStoreName(dpy_, window_, "Calyvane video");
    XClassHint cls{const_cast<char*>("calyvane-video"), const_cast<char*>("Calyvane")};
    XSetClassHint(dpy_, window_, &cls);
    XWMHints hints{};
    hints.flags = InputHint;
    hints.input = False;
    XSetWMHints(dpy_, window_, &hints);
    Atom type = XInternAtom(dpy_, "_NET_WM_WINDOW_TYPE", False);
    Atom desktop = XInternAtom(dpy_, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
    XChangeProperty(dpy_, window_, type, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&desktop), 1);
    Atom state = XInternAtom(dpy_, "_NET_WM_STATE", False);
    Atom states[] = {XInternAtom(dpy_, "_NET_WM_STATE_BELOW", False),
                     XInternAtom(dpy_, "_NET_WM_STATE_SKIP_TASKBAR", False),
                     XInternAtom(dpy_, "_NET_WM_STATE_SKIP_PAGER", False),
                     XInternAtom(dpy_, "_NET_WM_STATE_STICKY", False)};
    XChangeProperty(dpy_, window_, state, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(states), 4);
    // The desktop's icon window may map after the player's, be raised or be
    // re-created: the window is kept directly beneath it while shown.
    if (::pipe(wake_) == 0) keeper_ = std::thread([this] { keep_beneath_icons_loop(); });
    return true;
  }

  void keep_beneath_icons_loop() {
    while (true) {
      pollfd fd{wake_[0], POLLIN, 0};
      if (::poll(&fd, 1, kIconCheckMs) != 0) {
        if (fd.revents != 0) break;
        continue;
      }
      std::lock_guard lock(mu_);
      if (shown_) keep_beneath_locked();
    }
  }

  void keep_beneath_locked() {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(dpy_, window_, &a) || a.map_state != IsViewable) return;
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(dpy_, window_, DefaultRootWindow(dpy_), 0, 0, &x, &y, &child);
    if (keep_beneath_icons(dpy_, window_, find_icon_windows(dpy_, {x, y, a.width, a.height}))) XSync(dpy_, False);
  }

  void place_locked(bool show) {
    std::optional<win::Rect> r = monitor_ ? monitor_() : std::nullopt;
    const int screen = DefaultScreen(dpy_);
    if (!r || r->width() <= 0 || r->height() <= 0) {
      r = win::Rect{0, 0, DisplayWidth(dpy_, screen), DisplayHeight(dpy_, screen)};
    }
    XSizeHints size{};
    size.flags = USPosition | USSize;
    size.x = r->left;
    size.y = r->top;
    size.width = r->width();
    size.height = r->height();
    XSetWMNormalHints(dpy_, window_, &size);
    XMoveResizeWindow(dpy_, window_, r->left, r->top, static_cast<unsigned>(r->width()),
                      static_cast<unsigned>(r->height()));
    if (show) XMapWindow(dpy_, window_);
    XLowerWindow(dpy_, window_);
    XSync(dpy_, False);
    if (show) {
      shown_ = true;
      keep_beneath_locked();
    }
  }

  std::function<std::optional<win::Rect>()> monitor_;
  std::mutex mu_;
  Display* dpy_ = nullptr;
  Window window_ = 0;
  std::uint32_t owner_ = 0;
  bool shown_ = false;
  static constexpr int kIconCheckMs = 500;
  int wake_[2] = {-1, -1};
  std::thread keeper_;
};

}  // namespace

std::shared_ptr<PlayerWindows> make_desktop_player_windows(std::function<std::optional<win::Rect>()> monitor) {
  return std::make_shared<X11PlayerWindows>(std::move(monitor));
}

}  // namespace calyvane::platform
