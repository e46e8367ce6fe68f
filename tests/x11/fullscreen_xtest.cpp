// Another process's fullscreen window on a real X server in a session with
// a window manager: its becoming the active window is an event, and it
// counts as covering the desktop while a window of our own never does.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/desktop_attach.hpp"
#include "platform/foreground_events.hpp"
#include "x11_session.hpp"

namespace calyvane {
namespace {

using namespace std::chrono_literals;

Window fullscreen_window(Display* dpy, unsigned long pid) {
  const Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 320, 240, 0, 0, 0);
  Atom fullscreen = XInternAtom(dpy, "_NET_WM_STATE_FULLSCREEN", False);
  XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&fullscreen), 1);
  XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&pid), 1);
  XMapWindow(dpy, w);
  XSync(dpy, False);
  return w;
}

Window active_window(Display* dpy) {
  Atom type;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  Window out = 0;
  if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False), 0, 1, False,
                         XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
      data && count == 1) {
    out = static_cast<Window>(reinterpret_cast<unsigned long*>(data)[0]);
  }
  if (data) XFree(data);
  return out;
}

bool wait_for(const std::function<bool()>& done) {
  for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

// The window manager makes a new window the active one, as on a desktop.
TEST(X11Fullscreen, AnotherProcessFullscreenWindowIsAnEventAndCovers) {
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr) << "needs a display server (run under Xvfb)";
  auto events = platform::x11_foreground_events();
  ASSERT_NE(events, nullptr);
  std::atomic<int> changes{0};
  ASSERT_TRUE(events->start([&] { ++changes; }));
  EXPECT_FALSE(platform::x11_active_window_fullscreen());

  // The other application: a process of its own with a fullscreen window.
  int ids[2];
  ASSERT_EQ(::pipe(ids), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Display* own = XOpenDisplay(nullptr);
    if (!own) ::_exit(1);
    unsigned long w = fullscreen_window(own, static_cast<unsigned long>(::getpid()));
    if (::write(ids[1], &w, sizeof w) != sizeof w) ::_exit(1);
    while (true) ::pause();
  }
  unsigned long game = 0;
  ASSERT_EQ(::read(ids[0], &game, sizeof game), static_cast<ssize_t>(sizeof game));
  ASSERT_TRUE(wait_for([&] { return active_window(dpy) == game; })) << "needs a window manager";
  EXPECT_TRUE(wait_for([&] { return changes.load() >= 1; }));
  EXPECT_TRUE(platform::x11_active_window_fullscreen());

  // Our own fullscreen window is not another application.
  const Window mine = fullscreen_window(dpy, static_cast<unsigned long>(::getpid()));
  ASSERT_TRUE(wait_for([&] { return active_window(dpy) == mine; }));
  EXPECT_FALSE(platform::x11_active_window_fullscreen());

  // Back to the game (as a task bar asks), which then quits: the manager
  // makes our window the active one again.
  x11test::ask_activate(dpy, game);
  ASSERT_TRUE(wait_for([&] { return active_window(dpy) == game; }));
  const int before = changes.load();
  EXPECT_TRUE(platform::x11_active_window_fullscreen());
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_TRUE(wait_for([&] { return changes.load() > before && !platform::x11_active_window_fullscreen(); }));

  EXPECT_TRUE(events->stop());
  XCloseDisplay(dpy);
}

// Xlib has one error handler for the process. The watch of the active
// window and the desktop-window attach meet errors on their own connections
// (windows go at any time); those stay theirs, and an error on any other
// connection still reaches the handler that was there first (the toolkit's).
int g_toolkit_errors = 0;

int errors_of_others() {
  XSetErrorHandler([](Display*, XErrorEvent*) {
    ++g_toolkit_errors;
    return 0;
  });
  Display* other = XOpenDisplay(nullptr);
  if (!other) return 2;
  auto attach = platform::make_x11_desktop_attach();
  auto events = platform::x11_foreground_events();
  if (!attach || !events || !events->start([] {})) return 3;
  constexpr unsigned long gone = 0x3fffff0;
  XChangeProperty(other, DefaultRootWindow(other), XInternAtom(other, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&gone), 1);
  XSync(other, False);
  if (platform::x11_active_window_fullscreen()) return 4;
  std::this_thread::sleep_for(300ms);  // the watch follows the active window onto the gone one
  if (attach->pin(gone)) return 5;
  if (g_toolkit_errors != 0) return 10 + g_toolkit_errors;
  // A window that is gone is no error worth ending anything over, on any
  // connection; any other error of another connection is its handler's.
  XMapWindow(other, gone);
  XSync(other, False);
  if (g_toolkit_errors != 0) return 30 + g_toolkit_errors;
  if (char* name = XGetAtomName(other, static_cast<Atom>(0x7ffffff0))) XFree(name);
  XSync(other, False);
  if (g_toolkit_errors != 1) return 20 + g_toolkit_errors;
  (void)events->stop();
  return 0;
}

TEST(X11Fullscreen, EachConnectionKeepsItsOwnErrors) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(errors_of_others());
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // 1x: errors of ours reached the toolkit's handler; 2x: another
  // connection's error did not reach it; 3x: a gone window's error did.
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace calyvane
