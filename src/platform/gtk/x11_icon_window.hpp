#pragma once
// The desktop's icon window on X11: most desktops run a program that draws
// the desktop icons in a desktop-type window of its own spanning a monitor
// (a file manager in its desktop role, or a shell extension), some one per
// monitor, some only on the primary one. It is the desktop's icon view: the
// wallpaper's windows belong directly beneath it, and it never counts as a
// window covering the wallpaper. Where it has an alpha channel and a
// compositing manager runs, the wallpaper shows through it; where it is
// opaque, the wallpaper cannot be seen on that monitor, and a wallpaper
// window spanning several monitors may be hidden on some of them only.
//
// Plain Xlib on a connection the caller owns; errors on it are the caller's
// to route (a window of another client may go at any moment).
#include <string>
#include <vector>

typedef struct _XDisplay Display;

namespace calyvane::platform {

struct X11Area {
  int x = 0;  // on the root
  int y = 0;
  int width = 0;
  int height = 0;
};

struct IconWindow {
  unsigned long top = 0;     // the root's child holding it (a frame, or itself)
  unsigned long client = 0;  // the window of desktop type
  bool see_through = false;  // an alpha channel under a compositing manager
  std::string program;       // its WM_CLASS class, or its instance name
  X11Area area;              // where its root child lies
};

// The viewable desktop-type windows of other programs over any part of the
// area, lowest first. Windows of this application (WM_CLASS class
// "Calyvane") are never icon windows.
std::vector<IconWindow> find_icon_windows(Display* dpy, const X11Area& area);

// What the opaque icon windows among `icons` hide of the area: the program
// of the topmost one over any part of it (empty when none is), and whether
// together they hide all of it.
struct IconHiding {
  std::string program;
  bool whole = false;
};
IconHiding icons_hiding(const std::vector<IconWindow>& icons, const X11Area& area);

// Whether the parts together cover every point of the area.
bool areas_cover(const std::vector<X11Area>& parts, const X11Area& area);

// Whether a compositing manager owns the screen's _NET_WM_CM_S<n> selection.
bool compositing_manager_running(Display* dpy);

// The root's child holding `w`.
unsigned long x11_top_of(Display* dpy, unsigned long w);

// Whether `a_top` is above `b_top` in the root's stack (both root children).
bool stacked_above(Display* dpy, unsigned long a_top, unsigned long b_top);

// Puts `own` (our client window) directly beneath the lowest of the icon
// windows (`find_icon_windows` over its area) when it is not beneath all of
// them already; true when it asked for the move. Through the window manager
// where one runs (_NET_RESTACK_WINDOW), else directly.
bool keep_beneath_icons(Display* dpy, unsigned long own, const std::vector<IconWindow>& icons);

// What covers the area for the wallpaper window `own`: another window above
// it spanning the area (a fullscreen one wins), else the opaque icon windows
// when together they hide all of it. The icon windows themselves never
// cover; `hiding` tells what their opaque ones hide of the area, covered or
// not.
enum class X11Cover { Clear, FullscreenWindow, Covered, HiddenByIcons };
struct X11CoverCheck {
  X11Cover cover = X11Cover::Clear;
  std::vector<IconWindow> icons;  // over the area, lowest first
  IconHiding hiding;
};
X11CoverCheck check_x11_cover(Display* dpy, unsigned long own, const X11Area& area);

}  // namespace calyvane::platform
