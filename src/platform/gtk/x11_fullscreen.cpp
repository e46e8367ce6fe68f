// Foreground and fullscreen changes on the X server, through a connection of
// our own on a thread of its own (Xlib connections are not shared across
// threads here).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <optional>
#include <vector>
#include <thread>

#include "platform/foreground_events.hpp"
#include "logging/log.hpp"
#include "platform/gtk/x11_errors.hpp"
#include "platform/gtk/x11_icon_window.hpp"

namespace calyvane::platform {

namespace {

// Gives 0 when the property is absent, of another type, or names no window: a type mismatch still
// returns Success but with a count of 0, so the count is checked too. Callers take 0 as "no active
// window".
Window active_window(Display* dpy) {
  Atom type;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  Window out = 0;
  const Atom prop = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
  if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), prop, 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                         &data) == Success &&
      data && count == 1 && format == 32) {
    // Xlib hands back format 32 items as an array of unsigned long, even where a long has 64 bits,
    // so reading them as 32-bit integers would split them wrongly.
    out = static_cast<Window>(reinterpret_cast<unsigned long*>(data)[0]);
  }
  if (data) XFree(data);
  return out;
}

// Reads at most 64 atoms; a longer list is cut there. An absent property and an empty list look
// the same to the caller.
std::vector<Atom> atom_list(Display* dpy, Window w, const char* name) {
  Atom type;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<Atom> out;
  if (XGetWindowProperty(dpy, w, XInternAtom(dpy, name, False), 0, 64, False, XA_ATOM, &type, &format, &count, &after,
                         &data) == Success &&
      data && format == 32) {
    auto* atoms = reinterpret_cast<unsigned long*>(data);
    for (unsigned long i = 0; i < count; ++i) out.push_back(static_cast<Atom>(atoms[i]));
  }
  if (data) XFree(data);
  return out;
}

// Empty when the window does not state a process id, which is different from stating another
// program's.
std::optional<unsigned long> window_pid(Display* dpy, Window w) {
  Atom type;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<unsigned long> out;
  if (XGetWindowProperty(dpy, w, XInternAtom(dpy, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL, &type, &format,
                         &count, &after, &data) == Success &&
      data && count == 1 && format == 32) {
    out = reinterpret_cast<unsigned long*>(data)[0];
  }
  if (data) XFree(data);
  return out;
}

// `start` opens the connection and hands it to the watch thread, which alone uses it from then on
// and closes it. `stop` wakes that thread through the pipe and joins it. The callback runs on the
// watch thread, so it must not call `stop`, which would have the thread join itself.
class X11ForegroundEvents final : public ForegroundEvents {
 public:
  ~X11ForegroundEvents() override { (void)stop(); }

  Result<void> start(std::function<void()> on_change) override {
    // A start while the thread runs succeeds without effect: the first callback stays and the new
    // one is dropped.
    if (thread_.joinable()) return {};
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return fail_message("Failed to install event hook: no X display");
    if (::pipe(wake_) != 0) {
      // No thread has taken the connection over yet, so it is closed here.
      XCloseDisplay(dpy);
      return fail_message("Failed to install event hook: no wake-up pipe");
    }
    // The start returns once the watch is in place on the server, so no
    // change made after it is missed.
    std::promise<void> watching;
    // The future has to be taken before the promise moves into the thread's lambda.
    auto ready = watching.get_future();
    thread_ = std::thread([this, dpy, on_change = std::move(on_change), w = std::move(watching)]() mutable {
      run(dpy, on_change, w);
    });
    ready.wait();
    return {};
  }

  Result<void> stop() override {
    if (!thread_.joinable()) return {};
    const char byte = 1;
    if (::write(wake_[1], &byte, 1) != 1) return fail_message("the watch thread could not be woken");
    // The pipe may be closed only after the join: until then the thread still polls its read end,
    // and a closed descriptor number could be reused for something else.
    thread_.join();
    ::close(wake_[0]);
    ::close(wake_[1]);
    return {};
  }

 private:
  void run(Display* dpy, const std::function<void()>& on_change, std::promise<void>& watching) {
    route_x11_errors(dpy, nullptr);  // a watched window may vanish at any time
    const Window root = DefaultRootWindow(dpy);
    const Atom active_atom = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
    const Atom state_atom = XInternAtom(dpy, "_NET_WM_STATE", False);
    // A change of the stack may map, raise or end the desktop's icon window.
    const Atom stacking_atom = XInternAtom(dpy, "_NET_CLIENT_LIST_STACKING", False);
    // Selected before the active window is read: if the focus moves from A to B just after the
    // read, the event is already queued, and the loop then finds B while `watched` is A and
    // switches over. In the other order that change would be lost.
    XSelectInput(dpy, root, PropertyChangeMask);
    Window watched = active_window(dpy);
    // The root only tells which window is active; a change of that window's own state is reported
    // on the window itself.
    if (watched) XSelectInput(dpy, watched, PropertyChangeMask);
    // Waits until the server has handled the selections above; only then may `start` be let go.
    XSync(dpy, False);
    watching.set_value();
    while (true) {
      // The queue is emptied before each poll, because events Xlib has already read from the
      // socket no longer make it readable. XPending also sends out the buffered requests, among
      // them the selections made in this loop.
      while (XPending(dpy) > 0) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        if (ev.type != PropertyNotify) continue;
        const auto& p = ev.xproperty;
        if (p.window == root && p.atom == active_atom) {
          const Window now = active_window(dpy);
          if (now != watched) {
            // The old window may be gone by now; the error this brings is ignored through the
            // route set at the top.
            if (watched) XSelectInput(dpy, watched, NoEventMask);
            watched = now;
            if (watched) XSelectInput(dpy, watched, PropertyChangeMask);
          }
          on_change();
        } else if (p.window == root && p.atom == stacking_atom) {
          on_change();
        } else if (p.window == watched && p.atom == state_atom) {
          // Going fullscreen or leaving it changes this property. Events still queued for a window
          // watched earlier fail the test on `watched` and are passed over.
          on_change();
        }
      }
      pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {wake_[0], POLLIN, 0}};
      // An interrupted poll leaves nothing to read in `revents`, so the loop goes round again.
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents & POLLIN) break;
    }
    // Unrouted while the pointer is still this connection's: once closed, its address could be
    // given to a new one, which would inherit the route.
    unroute_x11_errors(dpy);
    XCloseDisplay(dpy);
  }

  // Being joinable is what marks the watch as running, for `start` and `stop` alike.
  std::thread thread_;
  // The thread polls the first end; `stop` writes to the second.
  int wake_[2] = {-1, -1};
};

}  // namespace

// The probe only finds out whether an X server can be reached; the watch opens a connection of its
// own in `start`. Without a server the result is null.
std::shared_ptr<ForegroundEvents> x11_foreground_events() {
  if (Display* probe = XOpenDisplay(nullptr)) {
    XCloseDisplay(probe);
    return std::make_shared<X11ForegroundEvents>();
  }
  return nullptr;
}

// Uses a connection of its own for each call, so it shares none with the watch thread. No display
// or no active window counts as not fullscreen.
bool x11_active_window_fullscreen() {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return false;
  route_x11_errors(dpy, nullptr);  // the active window may be gone already
  bool found = false;
  if (const Window w = active_window(dpy)) {
    const Atom fullscreen = XInternAtom(dpy, "_NET_WM_STATE_FULLSCREEN", False);
    const Atom desktop = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
    const auto state = atom_list(dpy, w, "_NET_WM_STATE");
    const auto kinds = atom_list(dpy, w, "_NET_WM_WINDOW_TYPE");
    const bool is_fullscreen = std::find(state.begin(), state.end(), fullscreen) != state.end();
    const bool is_desktop = std::find(kinds.begin(), kinds.end(), desktop) != kinds.end();
    const auto pid = window_pid(dpy, w);
    // A window without a process id is taken as another program's, so it can still count as
    // fullscreen.
    const bool own = pid && *pid == static_cast<unsigned long>(::getpid());
    found = is_fullscreen && !is_desktop && !own;
  }
  unroute_x11_errors(dpy);
  XCloseDisplay(dpy);
  return found;
}

namespace {

// The player's desktop-level window of this application, when one is shown.
std::optional<X11Area> shown_player_area(Display* dpy) {
  Window root = 0, parent = 0, *tops = nullptr;
  unsigned int count = 0;
  std::optional<X11Area> out;
  if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &tops, &count)) return out;
  // Both halves of WM_CLASS must match, since the class alone is shared with other windows of the
  // application.
  const auto is_player = [dpy](Window w) {
    XClassHint hint{};
    bool found = false;
    if (XGetClassHint(dpy, w, &hint)) {
      found = hint.res_name && std::string_view(hint.res_name) == "calyvane-video" && hint.res_class &&
              std::string_view(hint.res_class) == "Calyvane";
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
    }
    return found;
  };
  // The server lists the root's children from bottom to top, so with several matches the lowest
  // viewable one is taken.
  for (unsigned int i = 0; i < count && !out; ++i) {
    // The window itself, or inside the window manager's frame.
    std::vector<Window> candidates{tops[i]};
    Window r = 0, p = 0, *kids = nullptr;
    unsigned int n = 0;
    if (XQueryTree(dpy, tops[i], &r, &p, &kids, &n) && kids) candidates.insert(candidates.end(), kids, kids + n);
    if (kids) XFree(kids);
    for (Window w : candidates) {
      XWindowAttributes a{};
      if (!is_player(w) || !XGetWindowAttributes(dpy, w, &a) || a.map_state != IsViewable) continue;
      int x = 0, y = 0;
      Window child = 0;
      // The attributes give a position relative to the parent, which may be a frame. Leaving
      // borders aside, a window at (4, 30) in a frame at (100, 50) becomes (104, 80) on the root,
      // the coordinates the icon windows are compared in.
      XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
      out = X11Area{x, y, a.width, a.height};
      break;
    }
  }
  if (tops) XFree(tops);
  return out;
}

}  // namespace

bool x11_player_hidden_by_icons() {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return false;
  route_x11_errors(dpy, nullptr);  // any window looked at may be gone already
  IconHiding hiding;
  if (const auto area = shown_player_area(dpy)) hiding = icons_hiding(find_icon_windows(dpy, *area), *area);
  unroute_x11_errors(dpy);
  XCloseDisplay(dpy);
  // Said once when an opaque icon window starts hiding any of the video,
  // and once when it stops; the video pauses only while all of it is hidden.
  static std::mutex mu;
  // The program last reported, kept between calls and guarded by `mu`. From empty to a name logs
  // the first message, the same name again logs nothing, and back to empty logs the second.
  static std::string hidden_by;
  std::lock_guard lock(mu);
  if (hiding.program != hidden_by) {
    if (!hiding.program.empty()) {
      log::infof("MPV", "desktop icons: the icon window of {} is opaque; the video cannot be seen beneath it (paused "
                        "as on a covered monitor while it hides all of the video)",
                 hiding.program);
    } else {
      log::infof("MPV", "desktop icons: the icon window of {} is gone or see-through; the video shows again",
                 hidden_by);
    }
    // Updated after the messages, as the second one still needs the old name.
    hidden_by = hiding.program;
  }
  return hiding.whole;
}

}  // namespace calyvane::platform
