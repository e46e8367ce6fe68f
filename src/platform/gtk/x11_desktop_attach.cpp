// Attached windows on X11: each attached window sits in a desktop-level
// window of ours, on a display connection of our own (independent of the
// toolkit's). A thread of its own reads the server's events: the visibility
// of the desktop windows (occlusion), the stacking of top-level windows
// (pinned windows are raised again) and the pointer coming onto the desktop
// (the keyboard focus step). The thread sleeps until the server or one of
// our calls has something for it: an idle desktop does not wake it.
#include "platform/desktop_attach.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/gtk/x11_errors.hpp"
#include "platform/thread_name.hpp"

namespace calyvane::platform {

namespace {

std::string hex(std::uint64_t w) { return fmt::format("{:#x}", w); }

class X11DesktopAttach final : public DesktopAttach {
 public:
  explicit X11DesktopAttach(Display* dpy) : dpy_(dpy) {
    // Protocol errors on our connection are answers to our requests, kept
    // for the request that caused them.
    route_x11_errors(dpy_, &last_error_);
    root_ = DefaultRootWindow(dpy_);
    atom_state_ = XInternAtom(dpy_, "_NET_WM_STATE", False);
    atom_above_ = XInternAtom(dpy_, "_NET_WM_STATE_ABOVE", False);
    atom_wm_state_ = XInternAtom(dpy_, "WM_STATE", False);
    XSelectInput(dpy_, root_, SubstructureNotifyMask | EnterWindowMask);
    XSync(dpy_, False);
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
  }

  ~X11DesktopAttach() override {
    thread_.request_stop();
    wake();
    if (thread_.joinable()) thread_.join();
    {
      std::lock_guard lock(mu_);
      // Windows still attached go back where they were, as a detach puts
      // them (the save-set would only drop them at the root's corner).
      for (auto& [w, a] : attached_) give_back(w, a);
      XSync(dpy_, False);
    }
    unroute_x11_errors(dpy_);
    XCloseDisplay(dpy_);
    for (int fd : wake_)
      if (fd >= 0) ::close(fd);
  }

  Result<void> attach(std::uint64_t id, const std::optional<AttachArea>& area, bool pointer, bool keyboard) override {
    Locked lock(*this);
    const auto w = static_cast<Window>(id);
    last_error_ = 0;
    XWindowAttributes attrs{};
    if (!XGetWindowAttributes(dpy_, w, &attrs) || last_error_) return no_window(id);
    if (w == root_) return fail_message("the root window cannot be attached to the desktop");
    auto it = attached_.find(w);
    if (it == attached_.end()) {
      Window parent = 0;
      if (!parent_of(w, parent)) return no_window(id);
      Attached a;
      a.width = static_cast<unsigned>(attrs.width);
      a.height = static_cast<unsigned>(attrs.height);
      a.mapped = attrs.map_state != IsUnmapped;
      if (parent == root_ || has_property(w, atom_wm_state_)) {
        // A top-level window (under a window manager its parent is the
        // manager's frame, which goes once the window leaves it): it goes
        // back to the root where the manager frames it again, at the place
        // the manager reads from its position and gravity.
        a.parent = root_;
        Window top = w, child = 0;
        while (parent_of(top, parent) && parent != root_ && parent != 0) top = parent;
        XWindowAttributes frame{};
        if (top != w && XGetWindowAttributes(dpy_, top, &frame) && !static_gravity(w)) {
          a.x = frame.x;
          a.y = frame.y;
        } else {
          XTranslateCoordinates(dpy_, w, root_, 0, 0, &a.x, &a.y, &child);
          a.x -= attrs.border_width;
          a.y -= attrs.border_width;
        }
        a.states = atoms_of(w, atom_state_);
      } else {
        a.parent = parent;
        a.x = attrs.x;
        a.y = attrs.y;
      }
      a.holder = create_holder();
      it = attached_.emplace(w, a).first;
    }
    auto& a = it->second;
    a.pointer = pointer;
    a.keyboard = keyboard;
    const int screen = DefaultScreen(dpy_);
    int wx = 0, wy = 0;
    unsigned ww = static_cast<unsigned>(attrs.width), wh = static_cast<unsigned>(attrs.height);
    AttachArea place{0, 0, static_cast<std::uint32_t>(DisplayWidth(dpy_, screen)),
                     static_cast<std::uint32_t>(DisplayHeight(dpy_, screen))};
    if (area && area->width > 0 && area->height > 0) {
      place = *area;
      ww = area->width;
      wh = area->height;
    } else {
      // Over the whole screen the window keeps its place on the screen.
      Window child = 0;
      XTranslateCoordinates(dpy_, w, root_, 0, 0, &wx, &wy, &child);
      wx -= attrs.border_width;
      wy -= attrs.border_width;
    }
    place_holder(a.holder, place);
    Window frame = 0;
    if (!parent_of(w, frame) || frame == a.holder || frame == root_) frame = 0;
    a.place = {wx, wy, std::max(1u, ww), std::max(1u, wh)};
    // The window comes back to its parent should our connection end first.
    XAddToSaveSet(dpy_, w);
    XReparentWindow(dpy_, w, a.holder, wx, wy);
    XMoveResizeWindow(dpy_, w, wx, wy, a.place.width, a.place.height);
    apply_input(a);
    XSync(dpy_, False);
    if (last_error_) return fail_message(fmt::format("the X server refused to attach window {}", hex(id)));
    if (frame) {
      // The manager lets the window go once it has left its frame; should
      // that take longer than the wait here, the event thread settles it
      // when the frame is destroyed.
      a.wm_frame = frame;
      if (let_go(frame)) settle(w, a);
    }
    return {};
  }

  Result<void> detach(std::uint64_t id) override {
    Locked lock(*this);
    const auto w = static_cast<Window>(id);
    last_error_ = 0;
    auto it = attached_.find(w);
    if (it == attached_.end()) {
      XWindowAttributes attrs{};
      if (!XGetWindowAttributes(dpy_, w, &attrs) || last_error_) return no_window(id);
      return {};
    }
    const Attached a = it->second;
    attached_.erase(it);
    obscured_.erase(a.holder);
    const bool back = give_back(w, a);
    if (!back) {
      XWindowAttributes attrs{};
      last_error_ = 0;
      if (XGetWindowAttributes(dpy_, w, &attrs) && !last_error_)
        return fail_message(fmt::format("the X server refused to give window {} back", hex(id)));
      return no_window(id);
    }
    return {};
  }

  Result<void> set_input(std::uint64_t id, bool pointer, bool keyboard) override {
    Locked lock(*this);
    auto it = attached_.find(static_cast<Window>(id));
    if (it == attached_.end()) return {};
    it->second.pointer = pointer;
    it->second.keyboard = keyboard;
    apply_input(it->second);
    XSync(dpy_, False);
    return {};
  }

  Result<void> pin(std::uint64_t id) override {
    Locked lock(*this);
    const auto w = static_cast<Window>(id);
    last_error_ = 0;
    XWindowAttributes attrs{};
    if (!XGetWindowAttributes(dpy_, w, &attrs) || last_error_) return no_window(id);
    if (pinned_.contains(w)) return {};
    set_above(w, true);
    XRaiseWindow(dpy_, w);
    XSync(dpy_, False);
    if (last_error_) return no_window(id);
    pinned_.insert(w);
    return {};
  }

  Result<void> unpin(std::uint64_t id) override {
    Locked lock(*this);
    const auto w = static_cast<Window>(id);
    if (pinned_.erase(w) == 0) return {};
    last_error_ = 0;
    set_above(w, false);
    XSync(dpy_, False);
    if (last_error_) return no_window(id);
    return {};
  }

  Result<bool> occluded() override {
    Locked lock(*this);
    return std::ranges::any_of(obscured_, [](const auto& entry) { return entry.second; });
  }

 private:
  struct Place {
    int x = 0;
    int y = 0;
    unsigned width = 1;
    unsigned height = 1;
  };

  struct Attached {
    Window holder = 0;
    Place place;         // in the holder
    Window wm_frame = 0; // the window manager's frame the window left, until it is gone
    Window parent = 0;  // where it goes back (the root for a top-level window), and its place there
    int x = 0;
    int y = 0;
    unsigned width = 0;
    unsigned height = 0;
    bool mapped = false;
    std::vector<Atom> states;  // a top-level window's _NET_WM_STATE
    bool pointer = false;
    bool keyboard = false;
  };

  bool parent_of(Window w, Window& parent) {
    Window root = 0, *children = nullptr;
    unsigned count = 0;
    last_error_ = 0;
    const bool ok = XQueryTree(dpy_, w, &root, &parent, &children, &count) && !last_error_;
    if (children) XFree(children);
    return ok;
  }

  // Waits a little (a second at most) for a window manager's frame to go.
  bool let_go(Window frame) {
    for (int i = 0; i < 100; ++i) {
      XWindowAttributes attrs{};
      last_error_ = 0;
      if (!XGetWindowAttributes(dpy_, frame, &attrs) || last_error_) {
        last_error_ = 0;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // A window manager that lets a window go withdraws it: it unmaps the
  // window, puts its old size back and, when it missed that the window
  // was taken from its frame, hands it to the root. Once the frame is gone
  // the window is put back in its desktop window, at our size, and shown
  // again as it was before the attach.
  void settle(Window w, Attached& a) {
    a.wm_frame = 0;
    Window parent = 0;
    if (!parent_of(w, parent)) return;
    if (parent != a.holder) XReparentWindow(dpy_, w, a.holder, a.place.x, a.place.y);
    XMoveResizeWindow(dpy_, w, a.place.x, a.place.y, a.place.width, a.place.height);
    if (a.mapped) XMapWindow(dpy_, w);
    XSync(dpy_, False);
    last_error_ = 0;
  }

  bool has_property(Window w, Atom property) {
    int count = 0;
    Atom* list = XListProperties(dpy_, w, &count);
    const bool found = list && std::find(list, list + count, property) != list + count;
    if (list) XFree(list);
    return found;
  }

  bool static_gravity(Window w) {
    XSizeHints hints{};
    long supplied = 0;
    return XGetWMNormalHints(dpy_, w, &hints, &supplied) && (hints.flags & PWinGravity) &&
           hints.win_gravity == StaticGravity;
  }

  std::vector<Atom> atoms_of(Window w, Atom property) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<Atom> out;
    if (XGetWindowProperty(dpy_, w, property, 0, 64, False, XA_ATOM, &type, &format, &count, &after, &data) ==
            Success &&
        data && format == 32) {
      auto* atoms = reinterpret_cast<unsigned long*>(data);
      for (unsigned long i = 0; i < count; ++i) out.push_back(static_cast<Atom>(atoms[i]));
    }
    if (data) XFree(data);
    return out;
  }

  // The window leaves its desktop window for where it was: a top-level one
  // goes to the root unmapped, gets its state back and is mapped there, so
  // that a window manager frames it as any window it meets; a child window
  // goes back to its parent, or to the root when that parent is gone. The
  // desktop window is destroyed only once it holds no window any more (a
  // destroyed holder takes its children with it). False when the window
  // could not be given back.
  bool give_back(Window w, const Attached& a) {
    last_error_ = 0;
    if (a.parent == root_) {
      XUnmapWindow(dpy_, w);
      XSync(dpy_, False);
      if (a.states.empty()) {
        XDeleteProperty(dpy_, w, atom_state_);
      } else {
        XChangeProperty(dpy_, w, atom_state_, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(a.states.data()), static_cast<int>(a.states.size()));
      }
    }
    XReparentWindow(dpy_, w, a.parent, a.x, a.y);
    XSync(dpy_, False);
    if (last_error_ && a.parent != root_) {
      last_error_ = 0;
      int x = 0, y = 0;
      Window child = 0;
      XTranslateCoordinates(dpy_, w, root_, 0, 0, &x, &y, &child);
      XReparentWindow(dpy_, w, root_, x, y);
      XSync(dpy_, False);
    }
    bool back = last_error_ == 0;
    if (back) {
      XMoveResizeWindow(dpy_, w, a.x, a.y, std::max(1u, a.width), std::max(1u, a.height));
      if (a.parent == root_ && a.mapped) XMapWindow(dpy_, w);
      XSync(dpy_, False);
    }
    Window parent = 0;
    if (parent_of(w, parent) && parent == a.holder) return false;  // still ours: the holder stays
    last_error_ = 0;
    XRemoveFromSaveSet(dpy_, w);
    XDestroyWindow(dpy_, a.holder);
    XSync(dpy_, False);
    return back;
  }

  static std::unexpected<AppError> no_window(std::uint64_t id) {
    return fail_message(fmt::format("there is no window {} on the X server", hex(id)));
  }

  Window create_holder() {
    const int screen = DefaultScreen(dpy_);
    XSetWindowAttributes attrs{};
    attrs.background_pixel = BlackPixel(dpy_, screen);
    attrs.event_mask = VisibilityChangeMask | EnterWindowMask | SubstructureNotifyMask;
    const Window h = XCreateWindow(dpy_, root_, 0, 0, 1, 1, 0, CopyFromParent, InputOutput, CopyFromParent,
                                   CWBackPixel | CWEventMask, &attrs);
    XStoreName(dpy_, h, "Calyvane wallpaper");
    XClassHint cls{const_cast<char*>("calyvane-wallpaper"), const_cast<char*>("Calyvane")};
    XSetClassHint(dpy_, h, &cls);
    XWMHints hints{};
    hints.flags = InputHint;
    hints.input = False;
    XSetWMHints(dpy_, h, &hints);
    Atom type = XInternAtom(dpy_, "_NET_WM_WINDOW_TYPE", False);
    Atom desktop = XInternAtom(dpy_, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
    XChangeProperty(dpy_, h, type, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&desktop), 1);
    Atom states[] = {XInternAtom(dpy_, "_NET_WM_STATE_BELOW", False),
                     XInternAtom(dpy_, "_NET_WM_STATE_SKIP_TASKBAR", False),
                     XInternAtom(dpy_, "_NET_WM_STATE_SKIP_PAGER", False),
                     XInternAtom(dpy_, "_NET_WM_STATE_STICKY", False)};
    XChangeProperty(dpy_, h, atom_state_, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(states), 4);
    return h;
  }

  void place_holder(Window h, const AttachArea& r) {
    XSizeHints size{};
    size.flags = USPosition | USSize;
    size.x = r.x;
    size.y = r.y;
    size.width = static_cast<int>(r.width);
    size.height = static_cast<int>(r.height);
    XSetWMNormalHints(dpy_, h, &size);
    XMoveResizeWindow(dpy_, h, r.x, r.y, std::max(1u, r.width), std::max(1u, r.height));
    XMapWindow(dpy_, h);
    XLowerWindow(dpy_, h);
  }

  // Without pointer input the desktop window has an empty input region: the
  // pointer passes through it and the window in it to the desktop.
  void apply_input(const Attached& a) {
    if (a.pointer) {
      XShapeCombineMask(dpy_, a.holder, ShapeInput, 0, 0, None, ShapeSet);
    } else {
      XShapeCombineRectangles(dpy_, a.holder, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    }
  }

  // _NET_WM_STATE_ABOVE in the window's own state (read by a window manager
  // when it maps the window) and asked of a running window manager.
  void set_above(Window w, bool above) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<Atom> states;
    if (XGetWindowProperty(dpy_, w, atom_state_, 0, 64, False, XA_ATOM, &type, &format, &count, &after, &data) ==
            Success &&
        data && format == 32) {
      auto* atoms = reinterpret_cast<unsigned long*>(data);
      for (unsigned long i = 0; i < count; ++i) states.push_back(static_cast<Atom>(atoms[i]));
    }
    if (data) XFree(data);
    std::erase(states, atom_above_);
    if (above) states.push_back(atom_above_);
    XChangeProperty(dpy_, w, atom_state_, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(states.data()),
                    static_cast<int>(states.size()));
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = atom_state_;
    e.xclient.format = 32;
    e.xclient.data.l[0] = above ? 1 : 0;  // _NET_WM_STATE_ADD / _REMOVE
    e.xclient.data.l[1] = static_cast<long>(atom_above_);
    e.xclient.data.l[3] = 1;  // a normal application
    XSendEvent(dpy_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  }

  // The display under our lock. A call that waited for a reply may have read
  // events into the connection's queue, where a poll on the socket no longer
  // sees them: the event thread is woken to handle them.
  struct Locked {
    explicit Locked(X11DesktopAttach& self) : self(self), guard(self.mu_) {}
    ~Locked() {
      if (XEventsQueued(self.dpy_, QueuedAlready) > 0) self.wake();
    }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
    X11DesktopAttach& self;
    std::lock_guard<std::mutex> guard;
  };

  void wake() {
    if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
  }

  void run(const std::stop_token& stop) {
    set_current_thread_name("x11-attach");
    const int fd = ConnectionNumber(dpy_);
    while (!stop.stop_requested()) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      // Without the wake pipe a stop is only seen by looking now and then.
      const int n = ::poll(fds, wake_[0] >= 0 ? 2 : 1, wake_[0] >= 0 ? -1 : 250);
      if (n < 0) continue;
      if (wake_[0] >= 0 && (fds[1].revents & POLLIN)) {
        char drained[64];
        (void)!::read(wake_[0], drained, sizeof drained);
      }
      std::lock_guard lock(mu_);
      while (XPending(dpy_) > 0) {
        XEvent e;
        XNextEvent(dpy_, &e);
        handle(e);
      }
    }
  }

  void handle(const XEvent& e) {
    switch (e.type) {
      case VisibilityNotify:
        for (const auto& [w, a] : attached_)
          if (a.holder == e.xvisibility.window) obscured_[a.holder] = e.xvisibility.state == VisibilityFullyObscured;
        break;
      case ConfigureNotify:
      case MapNotify:
        // Something moved in the stacking order of the top-level windows:
        // the pinned ones go back on top.
        if (e.xany.window == root_ && !pinned_.empty()) {
          const Window changed = e.type == ConfigureNotify ? e.xconfigure.window : e.xmap.window;
          if (!pinned_.contains(changed)) {
            last_error_ = 0;
            for (Window p : pinned_) XRaiseWindow(dpy_, p);
            XSync(dpy_, False);
          }
        }
        break;
      case DestroyNotify: {
        for (auto& [w, a] : attached_)
          if (a.wm_frame && a.wm_frame == e.xdestroywindow.window) settle(w, a);
        // An attached window that ends takes its desktop window with it.
        auto it = attached_.find(e.xdestroywindow.window);
        if (it != attached_.end() && e.xdestroywindow.event == it->second.holder) {
          const Window holder = it->second.holder;
          obscured_.erase(holder);
          attached_.erase(it);
          last_error_ = 0;
          XDestroyWindow(dpy_, holder);
          XSync(dpy_, False);
        }
        pinned_.erase(e.xdestroywindow.window);
        break;
      }
      case EnterNotify:
        focus_step();
        break;
      default:
        break;
    }
  }

  // The pointer came onto the desktop: the first attached window that takes
  // the keyboard gets the focus, at most once a second.
  void focus_step() {
    const auto now = std::chrono::steady_clock::now();
    if (last_focus_ && now - *last_focus_ < std::chrono::seconds(1)) return;
    auto it = std::ranges::find_if(attached_, [](const auto& entry) { return entry.second.keyboard; });
    if (it == attached_.end()) return;
    last_focus_ = now;
    last_error_ = 0;
    XSetInputFocus(dpy_, it->first, RevertToParent, CurrentTime);
    XSync(dpy_, False);
  }

  Display* dpy_;
  std::atomic<int> last_error_{0};
  Window root_ = 0;
  Atom atom_state_ = 0;
  Atom atom_above_ = 0;
  Atom atom_wm_state_ = 0;
  int wake_[2] = {-1, -1};
  std::mutex mu_;
  std::map<Window, Attached> attached_;
  std::map<Window, bool> obscured_;  // by desktop window: fully covered
  std::set<Window> pinned_;
  std::optional<std::chrono::steady_clock::time_point> last_focus_;
  std::jthread thread_;
};

}  // namespace

std::shared_ptr<DesktopAttach> make_x11_desktop_attach() {
  XInitThreads();
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return nullptr;
  int event_base = 0, error_base = 0;
  if (!XShapeQueryExtension(dpy, &event_base, &error_base)) {
    XCloseDisplay(dpy);
    return nullptr;
  }
  return std::make_shared<X11DesktopAttach>(dpy);
}

}  // namespace calyvane::platform
