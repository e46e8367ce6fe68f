// The desktop-wallpaper plug-in on a real X server in a session with a window
// manager: another process's top-level window attached to the desktop over a
// monitor, clicked through the server, covered, pinned and given back where
// it was, framed again by the window manager.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/desktop_attach.hpp"
#include "platform/gtk/x11_errors.hpp"
#include "platform/headless/headless_shell.hpp"
#include "wallpaper/plugin/wallpaper_plugin.hpp"
#include "x11_session.hpp"

namespace calyvane::wallpaper {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using shell::CommandAnswer;
using namespace x11test;

// Polls every 10 ms for up to 10 s, then tests once more, so a change during the last sleep still
// counts. The condition runs many times: one that consumes what it reads must keep its findings
// outside itself.
bool wait_for(const std::function<bool()>& done) {
  for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

// Another application: a process of its own with one 200x150 top-level
// window at 30,40 that reports every button press (window coordinates) on a
// pipe.
struct ClientWindow {
  // Also -1 when no process was started, which the destructor takes as nothing to kill.
  pid_t pid = -1;
  Window window = 0;
  int presses = -1;

  // Forks the client and returns once the window's id has come back through the pipe, so callers
  // can use `window` at once. The ASSERTs only leave this function, which is why tests wrap the
  // call in ASSERT_NO_FATAL_FAILURE.
  void start() {
    int ids[2], clicks[2];
    ASSERT_EQ(::pipe(ids), 0);
    ASSERT_EQ(::pipe(clicks), 0);
    pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child opens its own connection after the fork: an Xlib connection cannot be shared by
      // two processes, and the window has to belong to a different X client.
      Display* own = XOpenDisplay(nullptr);
      if (!own) ::_exit(1);
      XSetWindowAttributes attrs{};
      attrs.event_mask = ButtonPressMask;
      unsigned long w = XCreateWindow(own, DefaultRootWindow(own), 30, 40, 200, 150, 0, CopyFromParent, InputOutput,
                                      CopyFromParent, CWEventMask, &attrs);
      XStoreName(own, w, "client");
      user_placed(own, w, 30, 40, 200, 150);
      XMapWindow(own, w);
      // Waits for the server to have processed the requests, so the id sent next names a window
      // that exists there.
      XSync(own, False);
      if (::write(ids[1], &w, sizeof w) != sizeof w) ::_exit(1);
      while (true) {
        XEvent e;
        XNextEvent(own, &e);
        if (e.type != ButtonPress) continue;
        int at[2] = {e.xbutton.x, e.xbutton.y};
        // A pair of ints is far below the size up to which pipe writes are atomic, so the reader
        // gets whole pairs.
        if (::write(clicks[1], at, sizeof at) != sizeof at) ::_exit(1);
      }
    }
    unsigned long id = 0;
    ASSERT_EQ(::read(ids[0], &id, sizeof id), static_cast<ssize_t>(sizeof id));
    window = id;
    // Set to non-blocking below, so that take_presses() can empty the pipe and return instead of
    // waiting for a next click.
    presses = clicks[0];
    ::fcntl(presses, F_SETFL, O_NONBLOCK);
  }

  // The presses reported so far.
  std::vector<std::pair<int, int>> take_presses() {
    // Reads until no full pair is left. Each press is handed out once: a second call returns only
    // what came in between.
    std::vector<std::pair<int, int>> out;
    int at[2];
    while (::read(presses, at, sizeof at) == static_cast<ssize_t>(sizeof at)) out.emplace_back(at[0], at[1]);
    return out;
  }

  // The child loops forever, so it is killed and then reaped. Tests declare the client after the
  // fixture, so its window vanishes while the plug-in is still running.
  ~ClientWindow() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

struct Geometry {
  Window parent = 0;
  int x = 0;  // relative to the parent
  int y = 0;
  unsigned width = 0;
  unsigned height = 0;
  bool operator==(const Geometry&) const = default;
};

// Takes the parent from the window tree and the rest from the attributes, whose x and y count from
// the parent's corner, not the screen's. A window filling its parent reads 0,0 plus the parent's
// size.
Geometry geometry_of(Display* dpy, Window w) {
  Geometry g;
  Window root = 0, *children = nullptr;
  unsigned count = 0;
  XQueryTree(dpy, w, &root, &g.parent, &children, &count);
  if (children) XFree(children);
  XWindowAttributes a{};
  XGetWindowAttributes(dpy, w, &a);
  g.x = a.x;
  g.y = a.y;
  g.width = static_cast<unsigned>(a.width);
  g.height = static_cast<unsigned>(a.height);
  return g;
}

// Reads at most 64 atoms. A missing property, or one of another type, gives an empty list, just
// like a property without entries.
std::vector<Atom> atoms_of(Display* dpy, Window w, const char* property) {
  Atom type;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<Atom> out;
  if (XGetWindowProperty(dpy, w, XInternAtom(dpy, property, False), 0, 64, False, XA_ATOM, &type, &format, &count,
                         &after, &data) == Success &&
      data && format == 32) {
    // Xlib delivers format-32 items as an array of long, 8 bytes each on 64-bit Linux, so reading
    // them as 32-bit values would give wrong atoms.
    for (unsigned long i = 0; i < count; ++i) out.push_back(static_cast<Atom>(reinterpret_cast<unsigned long*>(data)[i]));
  }
  if (data) XFree(data);
  return out;
}

// XTest input passes through the server's normal delivery, so the window tree decides who gets the
// click. Coordinates are the screen's. The release keeps the button from staying held, and the
// sync covers the server only: a client's reaction may come later.
void click(Display* dpy, int x, int y) {
  XTestFakeMotionEvent(dpy, -1, x, y, CurrentTime);
  XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
  XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
  XSync(dpy, False);
}

// Joins the real X11 attach code to a headless shell, whose windows get native ids from name(). It
// is a plain object rather than a gtest fixture, so a test can build it in a loop and take it
// apart piece by piece.
class X11PluginFixture {
 public:
  X11PluginFixture() {
    dpy_ = XOpenDisplay(nullptr);
    // The test asks after windows that may be gone: such errors are answers.
    platform::route_x11_errors(dpy_, nullptr);
    attach_ = platform::make_x11_desktop_attach();
    WallpaperDeps deps;
    deps.other_desktop = attach_;
    // Looks the label up in the map that name() fills; "page" has no entry and so no native
    // window. The callback keeps `this`, so the plug-in must not outlive the map and its mutex.
    deps.handle_of = [this](shell::ShellWindow& w) -> std::optional<win::Hwnd> {
      std::lock_guard lock(mu_);
      auto it = windows_.find(w.label());
      if (it == windows_.end()) return std::nullopt;
      return it->second;
    };
    // Owned jointly with the shell's setup closure below, so dropping plugin_ alone need not end
    // the plug-in.
    plugin_ = std::make_shared<WallpaperPlugin>(std::move(deps), nullptr);
    shell::ShellBuilder b;
    EXPECT_TRUE(b.plugin(shell::PluginSlot::DesktopWallpaper, plugin_));
    shell::PermissionTable perms;
    for (const char* c : {"attach", "detach", "pin", "unpin", "set_interactive", "capabilities", "reset"})
      perms.grant(fmt::format("plugin:wallpaper|{}", c), {"page"});
    b.permissions(std::move(perms));
    b.setup([p = plugin_](shell::Shell& s) -> Result<void> {
      p->setup(s);
      return {};
    });
    shell::HeadlessOptions options{{2, 2}};
    // Two 320x480 monitors side by side, described to the shell and not read from the X server.
    // The right one covers x 320 to 639, and the positions used in the tests depend on this.
    options.monitors = {{"XVFB-LEFT", {0, 0}, {320, 480}, 1.0}, {"XVFB-RIGHT", {320, 0}, {320, 480}, 1.0}};
    sh_ = std::make_unique<shell::HeadlessShell>(std::move(b), options);
    EXPECT_TRUE(sh_->start());
    EXPECT_TRUE(sh_->create_window({.label = "page"}));
  }

  // A shell window named `label` whose native window is `w`.
  void name(const std::string& label, Window w) {
    EXPECT_TRUE(sh_->create_window({.label = label}));
    std::lock_guard lock(mu_);
    windows_[label] = w;
  }

  // Sends the command as window "page", the label granted the permissions above. No answer within
  // 10 s becomes a failure text, so the comparison in the test fails instead of hanging.
  CommandAnswer call(const std::string& command, json args = json::object()) {
    auto f = sh_->invoke("page", "plugin:wallpaper|" + command, std::move(args));
    if (f.wait_for(10s) != std::future_status::ready) return CommandAnswer::failure_text("no answer");
    return f.get();
  }

  // Shell, plug-in and attach object go first, while the display, the map and the mutex still
  // exist; members alone would be destroyed in reverse order, the map before the plug-in. After an
  // early reset in a test these calls do nothing.
  ~X11PluginFixture() {
    sh_.reset();
    plugin_.reset();
    attach_.reset();
    if (dpy_) {
      platform::unroute_x11_errors(dpy_);
      XCloseDisplay(dpy_);
    }
  }

  Display* dpy_ = nullptr;
  std::shared_ptr<platform::DesktopAttach> attach_;
  std::shared_ptr<WallpaperPlugin> plugin_;
  std::unique_ptr<shell::HeadlessShell> sh_;
  // Guards windows_, which the test fills while the plug-in's callback may read it.
  std::mutex mu_;
  std::map<std::string, win::Hwnd> windows_;
};

// For "client" this gives {"payload":{"windowLabel":"client"}}; an attach with it names no
// monitor.
json label_payload(const std::string& label) { return {{"payload", {{"windowLabel", label}}}}; }

TEST(X11WallpaperPlugin, AttachedWindowSitsInADesktopWindowOverTheMonitorAndComesBack) {
  X11PluginFixture f;
  ASSERT_NE(f.dpy_, nullptr) << "needs a display server (run under Xvfb)";
  ASSERT_NE(f.attach_, nullptr);
  ClientWindow client;
  ASSERT_NO_FATAL_FAILURE(client.start());
  f.name("client", client.window);
  const Window root = DefaultRootWindow(f.dpy_);
  ASSERT_TRUE(wait_for([&] { return managed(f.dpy_, client.window); })) << "needs a window manager";
  // Measured only once the window is managed, since framing can shift it. This is the rectangle
  // the detach must restore.
  const Rect before = absolute(f.dpy_, client.window);
  EXPECT_EQ(before.width, 200u);
  EXPECT_EQ(before.height, 150u);

  const auto caps = f.call("capabilities");
  // Parsing the dumped text gives plain json, whose comparison ignores key order; the text
  // comparison after it fixes the order too.
  EXPECT_EQ(caps.value, json::parse(wallpaper_capabilities("linux", true, false).dump()));
  EXPECT_EQ(wallpaper_capabilities("linux", true, false).dump(),
            R"({"platform":"linux","attach":true,"detach":true,"reset":false,"pin":true,"unpin":true,)"
            R"("inputForwarding":true,"interactive":true,"occlusion":true,"wallpaperImage":false})");
  EXPECT_EQ(f.call("reset"), CommandAnswer::failure_text(
                                 "\"reset\" is not supported on this platform: linux has no Windows desktop wallpaper"));

  ASSERT_EQ(f.call("attach", {{"payload", {{"windowLabel", "client"}, {"monitor", "XVFB-RIGHT"}}}}),
            CommandAnswer::success(nullptr));
  // Position 0,0 at 320x480, relative to the parent, means the client fills its holder; where the
  // holder lies on the screen is checked separately.
  const Geometry inside = geometry_of(f.dpy_, client.window);
  EXPECT_EQ(inside.x, 0);
  EXPECT_EQ(inside.y, 0);
  EXPECT_EQ(inside.width, 320u);
  EXPECT_EQ(inside.height, 480u);
  const Window holder = inside.parent;
  ASSERT_NE(holder, root);
  EXPECT_TRUE(wait_for([&] { return absolute(f.dpy_, holder) == (Rect{320, 0, 320, 480}); }))
      << "over the monitor's rectangle";
  EXPECT_EQ(atoms_of(f.dpy_, holder, "_NET_WM_WINDOW_TYPE"),
            (std::vector<Atom>{XInternAtom(f.dpy_, "_NET_WM_WINDOW_TYPE_DESKTOP", False)}));
  // The manager withdraws the window it lets go: it is shown again in the
  // desktop window, at the monitor's size.
  EXPECT_TRUE(wait_for([&] { return viewable(f.dpy_, client.window); })) << "shown on the desktop";
  EXPECT_EQ(parent_window(f.dpy_, client.window), holder);
  EXPECT_EQ(absolute(f.dpy_, client.window), (Rect{320, 0, 320, 480}));

  // Without pointer input a click on the desktop is not the window's...
  click(f.dpy_, 400, 100);
  // That nothing arrives cannot be polled for, so a fixed pause gives a wrongly delivered press
  // time to show up.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(client.take_presses().empty());
  // ...with it, the server delivers it there, in the window's coordinates.
  ASSERT_EQ(f.call("set_interactive", {{"payload", {{"windowLabel", "client"}, {"interactive", true}}}}),
            CommandAnswer::success(nullptr));
  click(f.dpy_, 400, 100);
  std::vector<std::pair<int, int>> presses;
  // take_presses() empties the pipe, so the presses are gathered across polls. The comparison
  // after it expects one press at 80,100: screen 400,100 less the monitor's corner 320,0.
  EXPECT_TRUE(wait_for([&] {
    for (auto& p : client.take_presses()) presses.push_back(p);
    return !presses.empty();
  }));
  EXPECT_EQ(presses, (std::vector<std::pair<int, int>>{{80, 100}}));
  // An interactive window takes the keyboard too: the pointer coming onto
  // the desktop gives it the focus.
  XTestFakeMotionEvent(f.dpy_, -1, 10, 10, CurrentTime);
  // The click left the pointer inside the right monitor already. Going to 10,10 on the left one
  // first makes this move a real entry into the desktop window.
  XTestFakeMotionEvent(f.dpy_, -1, 410, 110, CurrentTime);
  XSync(f.dpy_, False);
  EXPECT_TRUE(wait_for([&] {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(f.dpy_, &focus, &revert);
    return focus == client.window;
  }));

  // A window of another application over the whole monitor covers it (a
  // window the manager leaves alone, so that it covers all of it).
  auto& st = *f.plugin_->state();
  // Uncovered must be seen first, or the later "covered" would prove nothing. An error never
  // passes: here it differs from false, and below value_or() turns it into the answer not waited
  // for.
  EXPECT_TRUE(wait_for([&] { return st.probe_occlusion() == PluginResult<bool>(false); }));
  XSetWindowAttributes unmanaged{};
  unmanaged.override_redirect = True;
  // Spans x 300 to 639, so it hides all of the right monitor (320 to 639) and a 20-pixel strip of
  // the left.
  const Window cover = XCreateWindow(f.dpy_, root, 300, 0, 340, 480, 0, CopyFromParent, InputOutput, CopyFromParent,
                                     CWOverrideRedirect, &unmanaged);
  XMapRaised(f.dpy_, cover);
  XSync(f.dpy_, False);
  EXPECT_LT(stack_index(f.dpy_, holder), stack_index(f.dpy_, cover)) << "below other windows";
  EXPECT_TRUE(wait_for([&] { return st.probe_occlusion().value_or(false); }));
  XUnmapWindow(f.dpy_, cover);
  XSync(f.dpy_, False);
  EXPECT_TRUE(wait_for([&] { return !st.probe_occlusion().value_or(true); }));

  ASSERT_EQ(f.call("detach", label_payload("client")), CommandAnswer::success(nullptr));
  // Compared in screen coordinates, because the window may come back inside a new frame with
  // another parent id.
  EXPECT_TRUE(wait_for([&] { return absolute(f.dpy_, client.window) == before; })) << "given back where it was";
  EXPECT_NE(parent_window(f.dpy_, client.window), holder);
  XSync(f.dpy_, False);
  EXPECT_TRUE(wait_for([&] {
    auto order = stacking(f.dpy_);
    return std::ranges::find(order, holder) == order.end();
  })) << "the desktop window is gone";
}

TEST(X11WallpaperPlugin, PinnedWindowIsRaisedAgainAndUnpinnedLeftAlone) {
  X11PluginFixture f;
  ASSERT_NE(f.dpy_, nullptr) << "needs a display server (run under Xvfb)";
  ClientWindow client;
  ASSERT_NO_FATAL_FAILURE(client.start());
  f.name("client", client.window);
  const Window root = DefaultRootWindow(f.dpy_);
  const Atom above = XInternAtom(f.dpy_, "_NET_WM_STATE_ABOVE", False);

  ASSERT_EQ(f.call("pin", label_payload("client")), CommandAnswer::success(nullptr));
  // Exactly one entry: the state must be set, and not added twice.
  EXPECT_TRUE(wait_for([&] { return std::ranges::count(atoms_of(f.dpy_, client.window, "_NET_WM_STATE"), above) == 1; }));
  const Window other = XCreateSimpleWindow(f.dpy_, root, 0, 0, 100, 100, 0, 0, 0);
  XMapRaised(f.dpy_, other);
  XSync(f.dpy_, False);
  // (The manager keeps windows of its own above every client's.)
  const auto above_other = [&] { return stack_index(f.dpy_, client.window) > stack_index(f.dpy_, other); };
  // The other window must be in the stacking order first; a negative index would otherwise pass as
  // lying below the client.
  EXPECT_TRUE(wait_for([&] { return stack_index(f.dpy_, other) >= 0 && above_other(); })) << "back on top";
  EXPECT_EQ(f.plugin_->state()->is_pinned("client"), true);

  ASSERT_EQ(f.call("unpin", label_payload("client")), CommandAnswer::success(nullptr));
  EXPECT_TRUE(wait_for([&] { return std::ranges::count(atoms_of(f.dpy_, client.window, "_NET_WM_STATE"), above) == 0; }));
  // Raised once more now that the pin is off: if the client were still being lifted, the other
  // window would not stay above it.
  XRaiseWindow(f.dpy_, other);
  XSync(f.dpy_, False);
  EXPECT_TRUE(wait_for([&] { return !above_other(); }));

  // A window the server does not have is an error, not a crash.
  f.name("gone", 0x3fffff0);
  EXPECT_EQ(f.call("attach", label_payload("gone")),
            CommandAnswer::failure_text("there is no window 0x3fffff0 on the X server"));
  EXPECT_EQ(f.call("pin", label_payload("gone")),
            CommandAnswer::failure_text("there is no window 0x3fffff0 on the X server"));
}

// Under a window manager the window's parent is the manager's frame, which
// the manager destroys once the window leaves it: the window goes back to the
// root (and the manager frames it again) where it was, in its old state, on
// a detach and when the application ends with it attached; its process
// lives on.
TEST(X11WallpaperPlugin, FramedWindowComesBackWhereItWasOnDetachAndAtExit) {
  // Each pass has its own fixture and client, so the second starts without anything left from the
  // first.
  for (const bool at_exit : {false, true}) {
    SCOPED_TRACE(at_exit ? "at exit" : "detach");
    X11PluginFixture f;
    ASSERT_NE(f.dpy_, nullptr) << "needs a display server (run under Xvfb)";
    ClientWindow client;
    ASSERT_NO_FATAL_FAILURE(client.start());
    f.name("client", client.window);
    ASSERT_TRUE(wait_for([&] { return managed(f.dpy_, client.window); })) << "needs a window manager";
    const Window frame = parent_window(f.dpy_, client.window);
    ASSERT_NE(frame, DefaultRootWindow(f.dpy_)) << "needs a window manager";
    const Rect before = absolute(f.dpy_, client.window);
    // Pinning gives the window a state worth preserving; with an empty list, a lost state would
    // look the same as a restored one.
    ASSERT_EQ(f.call("pin", label_payload("client")), CommandAnswer::success(nullptr));
    ASSERT_TRUE(wait_for([&] { return !atoms_of(f.dpy_, client.window, "_NET_WM_STATE").empty(); }));
    const auto states = atoms_of(f.dpy_, client.window, "_NET_WM_STATE");

    ASSERT_EQ(f.call("attach", {{"payload", {{"windowLabel", "client"}, {"monitor", "XVFB-LEFT"}}}}),
              CommandAnswer::success(nullptr));
    const Window holder = parent_window(f.dpy_, client.window);
    ASSERT_NE(holder, frame);
    // XGetWindowAttributes returns zero for a window that no longer exists. From here on the old
    // parent cannot be the place to return to.
    EXPECT_TRUE(wait_for([&] {
      XWindowAttributes a{};
      return !XGetWindowAttributes(f.dpy_, frame, &a);
    })) << "the manager lets its frame go";

    if (at_exit) {
      // Ends the application with the window still attached and no detach command sent. The
      // fixture's display stays open for the checks that follow.
      f.sh_.reset();
      f.plugin_.reset();
      f.attach_.reset();
    } else {
      ASSERT_EQ(f.call("detach", label_payload("client")), CommandAnswer::success(nullptr));
    }
    // Position and state are read once, without polling, so the manager must have framed the
    // window before they are compared.
    EXPECT_TRUE(wait_for([&] { return managed(f.dpy_, client.window); })) << "the window is framed again";
    EXPECT_EQ(absolute(f.dpy_, client.window), before) << "where it was";
    EXPECT_EQ(atoms_of(f.dpy_, client.window, "_NET_WM_STATE"), states) << "in its old state";
    EXPECT_EQ(::kill(client.pid, 0), 0);
    int status = 0;
    // Signal 0 above succeeds even for a process that has ended but was not reaped; waitpid
    // returning 0 shows that it is really still running.
    EXPECT_EQ(::waitpid(client.pid, &status, WNOHANG), 0) << "the window's process lives on";
  }
}

}  // namespace
}  // namespace calyvane::wallpaper
