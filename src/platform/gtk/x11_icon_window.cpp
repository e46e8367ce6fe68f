/*
 * Works out how the windows on an X screen lie over a given area: which desktop-type windows of
 * other programs overlap it, whether the opaque ones together hide it, and whether an ordinary
 * window covers it. The base is the list of the root's children from bottom to top, and the
 * results keep that order. `find_icon_windows` and `check_x11_cover` both recognise icon windows
 * through `icon_window_at`; `icons_hiding` then judges such a list with `areas_cover`, which is
 * geometry without X calls. `keep_beneath_icons` uses the list's order to restack a window.
 * Nothing is remembered between calls, and a window that vanishes midway shows up as a failed
 * query.
 */
#include "platform/gtk/x11_icon_window.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

namespace calyvane::platform {

namespace {

// The application's own windows (hosts, the player's, the legacy holders)
// carry this class; a window of this process does too, whatever its name.
constexpr const char* kOwnClass = "Calyvane";

std::vector<Atom> atoms_of(Display* dpy, Window w, const char* name) {
  std::vector<Atom> out;
  // Looks the name up without creating it: if no client has ever interned it, no window can carry
  // the property and the list is empty.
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
  // A value nobody has interned cannot stand in any window's list, so the property need not be
  // read.
  const Atom wanted = XInternAtom(dpy, value, True);
  if (wanted == None) return false;
  for (Atom a : atoms_of(dpy, w, prop))
    if (a == wanted) return true;
  return false;
}

// Keeps the server's order, lowest window first; the stacking comparisons and the icon lists
// depend on it. A failed query gives an empty list, like a window without children.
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
  // The root child is depth 0, so windows at depth 2 are still tested but their children are not.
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
    // Xlib allocates the two strings separately; both are freed once the name has been copied.
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
  }
  return out;
}

// Equal edges count as spanning: a 1920x1080 window at the origin spans a monitor of that size
// there, one 1919 wide does not.
bool spans(const XWindowAttributes& a, const X11Area& area) {
  return a.x <= area.x && a.y <= area.y && a.x + a.width >= area.x + area.width &&
         a.y + a.height >= area.y + area.height;
}

// Windows that merely touch do not overlap: with one area ending at x 1920 and the other starting
// there, 1920 < 1920 is false.
bool overlaps(const X11Area& a, const X11Area& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// Gives root coordinates only for a child of the root, since the attributes are relative to the
// parent.
X11Area area_of(const XWindowAttributes& a) { return {a.x, a.y, a.width, a.height}; }

// Also fills `a` for the caller, who may read it only after true. InputOnly windows are left out
// because they draw nothing.
bool viewable_output(Display* dpy, Window w, XWindowAttributes& a) {
  return XGetWindowAttributes(dpy, w, &a) && a.map_state == IsViewable && a.c_class != InputOnly;
}

// An icon window: a desktop-type window of another program.
std::optional<IconWindow> icon_window_at(Display* dpy, Window top, const X11Area& at, bool composited) {
  const Window client = desktop_client(dpy, top);
  if (!client) return std::nullopt;
  const std::string program = program_of(dpy, client);
  if (program == kOwnClass) return std::nullopt;
  // Catches this process's own desktop windows when their class is a different one.
  if (auto pid = pid_of(dpy, client); pid && *pid == static_cast<unsigned long>(::getpid())) return std::nullopt;
  XWindowAttributes a{};
  if (!XGetWindowAttributes(dpy, client, &a)) return std::nullopt;
  // A 32-bit depth brings an alpha channel, but only a compositing manager blends it; without one
  // the window counts as opaque. The depth is the client's, while the area is the root child's, as
  // a framed client's own position is relative to its frame.
  return IconWindow{top, client, composited && a.depth == 32, program.empty() ? "unknown program" : program, at};
}

}  // namespace

// By convention a compositing manager owns a selection named after its screen, `_NET_WM_CM_S0` for
// screen 0.
bool compositing_manager_running(Display* dpy) {
  const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(dpy));
  const Atom selection = XInternAtom(dpy, name.c_str(), False);
  return XGetSelectionOwner(dpy, selection) != None;
}

unsigned long x11_top_of(Display* dpy, unsigned long w) {
  const Window root = DefaultRootWindow(dpy);
  // Climbs at most 16 levels, so the walk ends even if windows are being reparented meanwhile. A
  // failed query ends it too, with the last window reached as the answer.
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
  // Both must be children of the root; one not found keeps -1 and makes the answer false. At
  // positions 5 and 2 the first is above the second.
  return a_at >= 0 && b_at >= 0 && a_at > b_at;
}

std::vector<IconWindow> find_icon_windows(Display* dpy, const X11Area& area) {
  const bool composited = compositing_manager_running(dpy);
  std::vector<IconWindow> out;
  for (Window w : children_of(dpy, DefaultRootWindow(dpy))) {
    XWindowAttributes a{};
    // The visibility test comes first because it fills the attributes the overlap test reads.
    if (!viewable_output(dpy, w, a) || !overlaps(area_of(a), area)) continue;
    if (auto icons = icon_window_at(dpy, w, area_of(a), composited)) out.push_back(std::move(*icons));
  }
  return out;
}

bool areas_cover(const std::vector<X11Area>& parts, const X11Area& area) {
  // An empty area is never covered, so it cannot count as hidden.
  if (area.width <= 0 || area.height <= 0) return false;
  // Column by column between the parts' vertical edges: each column must be
  // covered from top to bottom by the parts lying across all of it.
  const long left = area.x, right = static_cast<long>(area.x) + area.width;
  // Widened before adding, so that the sum is not computed in int.
  const long top = area.y, bottom = static_cast<long>(area.y) + area.height;
  std::vector<long> edges{left, right};
  for (const auto& p : parts) {
    for (long e : {static_cast<long>(p.x), static_cast<long>(p.x) + p.width})
      if (e > left && e < right) edges.push_back(e);
  }
  std::sort(edges.begin(), edges.end());
  // Without duplicates each neighbouring pair is a column of real width. For an area from 0 to 100
  // with parts at 0 to 60 and 50 to 100, the edges are 0, 50, 60, 100 and make three columns.
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  for (std::size_t i = 0; i + 1 < edges.size(); ++i) {
    std::vector<std::pair<long, long>> spans;
    for (const auto& p : parts) {
      if (p.width <= 0 || p.height <= 0) continue;
      // Part edges inside the area are all column borders, so a part lies across a whole column or
      // outside it, never across half.
      if (p.x <= edges[i] && static_cast<long>(p.x) + p.width >= edges[i + 1])
        spans.emplace_back(p.y, static_cast<long>(p.y) + p.height);
    }
    std::sort(spans.begin(), spans.end());
    long reached = top;
    for (const auto& [from, to] : spans) {
      // Sorted by their tops, a span starting below `reached` proves a gap. For a height of 100,
      // spans 0-40 and 40-100 reach the bottom; 0-40 and 50-100 stop at 40, and the area is not
      // covered.
      if (from > reached) break;
      // The maximum keeps a short span lying within a longer one from pulling the reach back.
      reached = std::max(reached, to);
    }
    if (reached < bottom) return false;
  }
  return true;
}

// Expects the icons from bottom to top, so the last name assigned is the topmost. The program is
// named as soon as an opaque window overlaps the area, even where the whole of it is not hidden.
IconHiding icons_hiding(const std::vector<IconWindow>& icons, const X11Area& area) {
  IconHiding out;
  std::vector<X11Area> opaque;
  for (const auto& icon : icons) {
    if (icon.see_through || !overlaps(icon.area, area)) continue;
    opaque.push_back(icon.area);
    out.program = icon.program;  // the topmost one names the program
  }
  out.whole = !opaque.empty() && areas_cover(opaque, area);
  return out;
}

// True means a restack was requested, not that it has happened; false means there was nothing to
// move. `all` must be in stacking order, lowest first.
bool keep_beneath_icons(Display* dpy, unsigned long own, const std::vector<IconWindow>& all) {
  if (all.empty()) return false;
  // Beneath the lowest one is beneath them all.
  const IconWindow& icons = all.front();
  const Window own_top = x11_top_of(dpy, own);
  if (own_top == icons.top || !stacked_above(dpy, own_top, icons.top)) return false;
  const Window root = DefaultRootWindow(dpy);
  if (own_top != own) {
    // Framed by a window manager: the stack is its to change.
    XEvent e{};
    e.xclient.type = ClientMessage;
    // Names the client windows rather than the frames, as those are what the window manager goes
    // by.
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
    // A sibling must have the same parent, here the root, so this is the icon window's root child
    // and not its client.
    changes.sibling = icons.top;
    changes.stack_mode = Below;
    XReconfigureWMWindow(dpy, own, DefaultScreen(dpy), CWSibling | CWStackMode, &changes);
  }
  // No reply is awaited, so without this the request could stay in Xlib's buffer.
  XFlush(dpy);
  return true;
}

// One pass over a single listing of the stack gathers the icon windows and the strongest cover: a
// fullscreen window outranks a merely covering one, and hiding by icons is considered last.
X11CoverCheck check_x11_cover(Display* dpy, unsigned long own, const X11Area& area) {
  X11CoverCheck out;
  const Window own_top = x11_top_of(dpy, own);
  const bool composited = compositing_manager_running(dpy);
  const auto tops = children_of(dpy, DefaultRootWindow(dpy));
  // Bottom to top: only windows above the wallpaper's own count as covering
  // it; the icon windows count wherever they are.
  bool above = false;
  for (Window w : tops) {
    // If the wallpaper's window is not among the root's children, `above` stays false and no
    // ordinary window counts as covering.
    if (w == own_top) {
      above = true;
      continue;
    }
    XWindowAttributes a{};
    if (!viewable_output(dpy, w, a) || !overlaps(area_of(a), area)) continue;
    // Tested before `above`, so icon windows are collected from beneath the wallpaper too and are
    // not taken for ordinary covers.
    if (auto icons = icon_window_at(dpy, w, area_of(a), composited)) {
      out.icons.push_back(std::move(*icons));
      continue;
    }
    // One window must span the area alone; two half-width windows side by side do not count,
    // whereas icon windows are judged together. After a fullscreen find the loop goes on only to
    // collect icon windows.
    if (!above || !spans(a, area) || out.cover == X11Cover::FullscreenWindow) continue;
    bool fullscreen = has_fullscreen_state(dpy, w);
    // The root child may be a frame while the state sits on the client inside, so its direct
    // children are asked as well, unless the child itself has the state.
    for (Window k : fullscreen ? std::vector<Window>{} : children_of(dpy, w)) {
      if (has_fullscreen_state(dpy, k)) {
        fullscreen = true;
        break;
      }
    }
    out.cover = fullscreen ? X11Cover::FullscreenWindow : X11Cover::Covered;
  }
  out.hiding = icons_hiding(out.icons, area);
  // Applies only where no ordinary window covers the area, so a real cover keeps its own result.
  if (out.cover == X11Cover::Clear && out.hiding.whole) out.cover = X11Cover::HiddenByIcons;
  return out;
}

}  // namespace calyvane::platform
