#include "platform/gtk/x11_icon_window.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <string>

namespace calyvane::platform {

namespace {

// The application's own windows (hosts, the player's, the legacy holders)
// carry this class; a window of this process does too, whatever its name.
constexpr const char* kOwnClass = "Calyvane";

std::vector<Atom> atoms_of(Display* dpy, Window w, const char* name) {
  std::vector<Atom> out;
  const Atom prop = XInternAtom(dpy, name, True);
  if (prop == None) return out;
  Atom type;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(dpy, w, prop, 0, 64, False, XA_ATOM, &type, &format, &count, &after, &data) == Success &&
      data && format == 32) {
    const auto* atoms = reinterpret_cast<const unsigned long*>(data);
    for (unsigned long i = 0; i < count; ++i) out.push_back(static_cast<Atom>(atoms[i]));
  }
  if (data) XFree(data);
  return out;
}

bool has_atom(Display* dpy, Window w, const char* prop, const char* value) {
  const Atom wanted = XInternAtom(dpy, value, True);
  if (wanted == None) return false;
  for (Atom a : atoms_of(dpy, w, prop))
    if (a == wanted) return true;
  return false;
}

std::vector<Window> children_of(Display* dpy, Window w) {
  Window root = 0, parent = 0, *kids = nullptr;
  unsigned int count = 0;
  std::vector<Window> out;
  if (XQueryTree(dpy, w, &root, &parent, &kids, &count) && kids) out.assign(kids, kids + count);
  if (kids) XFree(kids);
  return out;
}

// The desktop-type window inside a root child: the child itself, or a
// window the window manager's frame holds (two levels at most).
Window desktop_client(Display* dpy, Window top, int depth = 0) {
  if (has_atom(dpy, top, "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DESKTOP")) return top;
  if (depth >= 2) return 0;
  for (Window k : children_of(dpy, top))
    if (Window c = desktop_client(dpy, k, depth + 1)) return c;
  return 0;
}

bool has_fullscreen_state(Display* dpy, Window w) {
  return has_atom(dpy, w, "_NET_WM_STATE", "_NET_WM_STATE_FULLSCREEN");
}

std::optional<unsigned long> pid_of(Display* dpy, Window w) {
  const Atom prop = XInternAtom(dpy, "_NET_WM_PID", True);
  if (prop == None) return std::nullopt;
  Atom type;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<unsigned long> out;
  if (XGetWindowProperty(dpy, w, prop, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
      data && count == 1 && format == 32) {
    out = reinterpret_cast<const unsigned long*>(data)[0];
  }
  if (data) XFree(data);
  return out;
}

// The WM_CLASS class, or the instance name when there is no class.
std::string program_of(Display* dpy, Window w) {
  XClassHint hint{};
  std::string out;
  if (XGetClassHint(dpy, w, &hint)) {
    if (hint.res_class && *hint.res_class) {
      out = hint.res_class;
    } else if (hint.res_name) {
      out = hint.res_name;
    }
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
  }
  return out;
}

bool spans(const XWindowAttributes& a, const X11Area& area) {
  return a.x <= area.x && a.y <= area.y && a.x + a.width >= area.x + area.width &&
         a.y + a.height >= area.y + area.height;
}

bool viewable_output(Display* dpy, Window w, XWindowAttributes& a) {
  return XGetWindowAttributes(dpy, w, &a) && a.map_state == IsViewable && a.c_class != InputOnly;
}

// An icon window: a desktop-type window of another program.
std::optional<IconWindow> icon_window_at(Display* dpy, Window top, bool composited) {
  const Window client = desktop_client(dpy, top);
  if (!client) return std::nullopt;
  const std::string program = program_of(dpy, client);
  if (program == kOwnClass) return std::nullopt;
  if (auto pid = pid_of(dpy, client); pid && *pid == static_cast<unsigned long>(::getpid())) return std::nullopt;
  XWindowAttributes a{};
  if (!XGetWindowAttributes(dpy, client, &a)) return std::nullopt;
  return IconWindow{top, client, composited && a.depth == 32, program.empty() ? "unknown program" : program};
}

}  // namespace

bool compositing_manager_running(Display* dpy) {
  const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(dpy));
  const Atom selection = XInternAtom(dpy, name.c_str(), False);
  return XGetSelectionOwner(dpy, selection) != None;
}

unsigned long x11_top_of(Display* dpy, unsigned long w) {
  const Window root = DefaultRootWindow(dpy);
  for (int guard = 0; guard < 16; ++guard) {
    Window r = 0, parent = 0, *kids = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(dpy, w, &r, &parent, &kids, &n)) break;
    if (kids) XFree(kids);
    if (parent == 0 || parent == root) break;
    w = parent;
  }
  return w;
}

bool stacked_above(Display* dpy, unsigned long a_top, unsigned long b_top) {
  int a_at = -1, b_at = -1, i = 0;
  for (Window w : children_of(dpy, DefaultRootWindow(dpy))) {
    if (w == a_top) a_at = i;
    if (w == b_top) b_at = i;
    ++i;
  }
  return a_at >= 0 && b_at >= 0 && a_at > b_at;
}

std::optional<IconWindow> find_icon_window(Display* dpy, const X11Area& area) {
  const bool composited = compositing_manager_running(dpy);
  const auto tops = children_of(dpy, DefaultRootWindow(dpy));
  for (auto it = tops.rbegin(); it != tops.rend(); ++it) {
    XWindowAttributes a{};
    if (!viewable_output(dpy, *it, a) || !spans(a, area)) continue;
    if (auto icons = icon_window_at(dpy, *it, composited)) return icons;
  }
  return std::nullopt;
}

bool keep_beneath_icons(Display* dpy, unsigned long own, const IconWindow& icons) {
  const Window own_top = x11_top_of(dpy, own);
  if (own_top == icons.top || !stacked_above(dpy, own_top, icons.top)) return false;
  const Window root = DefaultRootWindow(dpy);
  if (own_top != own) {
    // Framed by a window manager: the stack is its to change.
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = own;
    e.xclient.message_type = XInternAtom(dpy, "_NET_RESTACK_WINDOW", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = 2;  // from a pager-like source: the request is honoured as given
    e.xclient.data.l[1] = static_cast<long>(icons.client);
    e.xclient.data.l[2] = Below;
    XSendEvent(dpy, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  } else {
    // A root child (no window manager, or one that leaves desktop windows
    // unframed): the sibling configure places it, or the window manager
    // gets it as a request.
    XWindowChanges changes{};
    changes.sibling = icons.top;
    changes.stack_mode = Below;
    XReconfigureWMWindow(dpy, own, DefaultScreen(dpy), CWSibling | CWStackMode, &changes);
  }
  XFlush(dpy);
  return true;
}

X11CoverCheck check_x11_cover(Display* dpy, unsigned long own, const X11Area& area) {
  X11CoverCheck out;
  const Window own_top = x11_top_of(dpy, own);
  const bool composited = compositing_manager_running(dpy);
  const auto tops = children_of(dpy, DefaultRootWindow(dpy));
  // Bottom to top: only windows above the wallpaper's own count as covering
  // it; the icon window counts wherever it is.
  bool above = false;
  for (Window w : tops) {
    if (w == own_top) {
      above = true;
      continue;
    }
    XWindowAttributes a{};
    if (!viewable_output(dpy, w, a) || !spans(a, area)) continue;
    if (auto icons = icon_window_at(dpy, w, composited)) {
      out.icons = std::move(icons);  // the topmost one wins
      continue;
    }
    if (!above) continue;
    bool fullscreen = has_fullscreen_state(dpy, w);
    for (Window k : fullscreen ? std::vector<Window>{} : children_of(dpy, w)) {
      if (has_fullscreen_state(dpy, k)) {
        fullscreen = true;
        break;
      }
    }
    out.cover = fullscreen ? X11Cover::FullscreenWindow : X11Cover::Covered;
    if (fullscreen) break;
  }
  if (out.cover == X11Cover::Clear && out.icons && !out.icons->see_through) out.cover = X11Cover::HiddenByIcons;
  return out;
}

}  // namespace calyvane::platform
