#pragma once
// What the X11 tests need to look at windows in a session with a window
// manager, which puts every top-level window in a frame of its own.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <vector>

namespace calyvane::x11test {

struct Rect {
  int x = 0;  // on the root
  int y = 0;
  unsigned width = 0;
  unsigned height = 0;
  bool operator==(const Rect&) const = default;
};

inline Window parent_window(Display* dpy, Window w) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(dpy, w, &root, &parent, &children, &count)) return 0;
  if (children) XFree(children);
  return parent;
}

// The root's child that holds `w` (the window manager's frame, or `w`).
inline Window top_of(Display* dpy, Window w) {
  const Window root = DefaultRootWindow(dpy);
  for (Window p = parent_window(dpy, w); p != 0 && p != root; p = parent_window(dpy, w)) w = p;
  return w;
}

// The window's place on the root and its size.
inline Rect absolute(Display* dpy, Window w) {
  XWindowAttributes a{};
  if (!XGetWindowAttributes(dpy, w, &a)) return {};
  int x = 0, y = 0;
  Window child = 0;
  XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
  return {x - a.border_width, y - a.border_width, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height)};
}

// The window manager has taken the window in (it sets WM_STATE then).
inline bool managed(Display* dpy, Window w) {
  int count = 0;
  Atom* list = XListProperties(dpy, w, &count);
  const Atom wm_state = XInternAtom(dpy, "WM_STATE", False);
  const bool found = list && std::find(list, list + count, wm_state) != list + count;
  if (list) XFree(list);
  XWindowAttributes a{};
  return found && XGetWindowAttributes(dpy, w, &a) && a.map_state == IsViewable;
}

inline bool viewable(Display* dpy, Window w) {
  XWindowAttributes a{};
  return XGetWindowAttributes(dpy, w, &a) && a.map_state == IsViewable;
}

// Asks a window manager to keep the window where and as large as it was
// created, as a program restoring its own geometry does.
inline void user_placed(Display* dpy, Window w, int x, int y, unsigned width, unsigned height) {
  XSizeHints hints{};
  hints.flags = USPosition | USSize;
  hints.x = x;
  hints.y = y;
  hints.width = static_cast<int>(width);
  hints.height = static_cast<int>(height);
  XSetWMNormalHints(dpy, w, &hints);
}

// The root's children, bottom first.
inline std::vector<Window> stacking(Display* dpy) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &count);
  std::vector<Window> out(children, children + count);
  if (children) XFree(children);
  return out;
}

// Where `w`'s frame is in the stacking order (-1 when it is not there).
inline int stack_index(Display* dpy, Window w) {
  const auto order = stacking(dpy);
  auto it = std::ranges::find(order, top_of(dpy, w));
  return it == order.end() ? -1 : static_cast<int>(it - order.begin());
}

// What a pager or task bar does to bring a window to the front.
inline void ask_activate(Display* dpy, Window w) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = 2;  // from a pager: not subject to focus stealing rules
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XSync(dpy, False);
}

}  // namespace calyvane::x11test
