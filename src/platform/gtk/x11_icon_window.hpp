#pragma once
// The desktop's icon window on X11: most desktops run a program that draws
// the desktop icons in a desktop-type window of its own spanning a monitor
// (a file manager in its desktop role, or a shell extension). It is the
// desktop's icon view: the wallpaper's windows belong directly beneath it,
// and it never counts as a window covering the wallpaper. Where it has an
// alpha channel and a compositing manager runs, the wallpaper shows through
// it; where it is opaque, the wallpaper cannot be seen on that monitor.
//
// Plain Xlib on a connection the caller owns; errors on it are the caller's
// to route (a window of another client may go at any moment).
#include <optional>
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
};

// The topmost viewable desktop-type window of another program spanning the
// area. Windows of this application (WM_CLASS class "Calyvane") are never
// icon windows.
std::optional<IconWindow> find_icon_window(Display* dpy, const X11Area& area);

// Whether a compositing manager owns the screen's _NET_WM_CM_S<n> selection.
bool compositing_manager_running(Display* dpy);

// The root's child holding `w`.
unsigned long x11_top_of(Display* dpy, unsigned long w);

// Whether `a_top` is above `b_top` in the root's stack (both root children).
bool stacked_above(Display* dpy, unsigned long a_top, unsigned long b_top);

// Puts `own` (our client window) directly beneath the icon window when it is
// not beneath it already; true when it asked for the move. Through the
// window manager where one runs (_NET_RESTACK_WINDOW), else directly.
bool keep_beneath_icons(Display* dpy, unsigned long own, const IconWindow& icons);

// What covers the area for the wallpaper window `own`: another window above
// it spanning the area (a fullscreen one stops the search), else an opaque
// icon window spanning it. The icon window itself never covers.
enum class X11Cover { Clear, FullscreenWindow, Covered, HiddenByIcons };
struct X11CoverCheck {
  X11Cover cover = X11Cover::Clear;
  std::optional<IconWindow> icons;
};
X11CoverCheck check_x11_cover(Display* dpy, unsigned long own, const X11Area& area);

}  // namespace calyvane::platform
