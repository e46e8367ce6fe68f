// A desktop's icon window as the desktop-icons programs of some desktops draw
// it: a desktop-type window spanning the screen with an alpha channel, three
// opaque "icons" down its left edge and nothing drawn elsewhere, so that
// under a compositing manager the desktop shows through. A click on an icon
// prints "click X Y"; "mapped 0xID" once the window is up.
//
//   icon_window [--lower] [--opaque] [--area=X,Y,WxH]
//     --lower   lower itself to the bottom of the stack once mapped, as some
//               icon programs do
//     --opaque  no alpha channel: a ground of its own colour around the
//               icons, as the icon programs of other desktops draw
//     --area    lie over that part of the screen only (one monitor), not
//               over all of it
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int kIcon = 48;
constexpr int kIconX = 16;
constexpr int kIconY[] = {16, 96, 176};
constexpr unsigned long kIconPixel = 0xFFE0A020;  // opaque amber
constexpr unsigned long kGroundPixel = 0xFF305070;  // the opaque ground

// The pixel in a visual of 24 bits (no alpha) or 32.
unsigned long pixel(unsigned long argb, bool opaque) { return opaque ? argb & 0xFFFFFF : argb; }

void draw(Display* dpy, Window w, GC gc, unsigned width, unsigned height, bool opaque) {
  XSetForeground(dpy, gc, opaque ? pixel(kGroundPixel, true) : 0);  // else fully transparent
  XFillRectangle(dpy, w, gc, 0, 0, width, height);
  XSetForeground(dpy, gc, pixel(kIconPixel, opaque));
  for (int y : kIconY) XFillRectangle(dpy, w, gc, kIconX, y, kIcon, kIcon);
  XFlush(dpy);
}

}  // namespace

int main(int argc, char** argv) {
  bool lower = false, opaque = false, placed = false;
  int x = 0, y = 0;
  unsigned width = 0, height = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--lower") == 0) {
      lower = true;
    } else if (std::strcmp(argv[i], "--opaque") == 0) {
      opaque = true;
    } else if (std::sscanf(argv[i], "--area=%d,%d,%ux%u", &x, &y, &width, &height) == 4 && width && height) {
      placed = true;
    } else {
      std::fprintf(stderr, "icon_window: unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "icon_window: no display\n");
    return 1;
  }
  const int screen = DefaultScreen(dpy);
  const int depth = opaque ? 24 : 32;
  XVisualInfo info{};
  if (!XMatchVisualInfo(dpy, screen, depth, TrueColor, &info)) {
    std::fprintf(stderr, "icon_window: no %d-bit visual\n", depth);
    return 1;
  }
  if (!placed) {
    width = static_cast<unsigned>(DisplayWidth(dpy, screen));
    height = static_cast<unsigned>(DisplayHeight(dpy, screen));
  }
  XSetWindowAttributes attrs{};
  attrs.colormap = XCreateColormap(dpy, RootWindow(dpy, screen), info.visual, AllocNone);
  attrs.background_pixel = opaque ? pixel(kGroundPixel, true) : 0;
  attrs.border_pixel = 0;
  attrs.event_mask = ExposureMask | ButtonPressMask;
  const Window w = XCreateWindow(dpy, RootWindow(dpy, screen), x, y, width, height, 0, depth, InputOutput, info.visual,
                                 CWColormap | CWBackPixel | CWBorderPixel | CWEventMask, &attrs);
  XStoreName(dpy, w, "icon window");
  XClassHint cls{const_cast<char*>("icon-window"), const_cast<char*>("IconWindowTest")};
  XSetClassHint(dpy, w, &cls);
  const Atom desktop = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
  XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&desktop), 1);
  XSizeHints size{};
  size.flags = USPosition | USSize;
  size.x = x;
  size.y = y;
  size.width = static_cast<int>(width);
  size.height = static_cast<int>(height);
  XSetWMNormalHints(dpy, w, &size);
  const GC gc = XCreateGC(dpy, w, 0, nullptr);
  // Drawn see-through only once a compositing manager has the screen (it is
  // started just before): wait for it, bounded.
  const std::string cm = "_NET_WM_CM_S" + std::to_string(screen);
  const Atom cm_selection = XInternAtom(dpy, cm.c_str(), False);
  for (int i = 0; !opaque && i < 100 && XGetSelectionOwner(dpy, cm_selection) == None; ++i) usleep(100'000);
  const bool composited = XGetSelectionOwner(dpy, cm_selection) != None;
  XMapWindow(dpy, w);
  XSync(dpy, False);
  bool announced = false;
  while (true) {
    XEvent e;
    XNextEvent(dpy, &e);
    if (e.type == Expose && e.xexpose.count == 0) {
      draw(dpy, w, gc, width, height, opaque);
      if (!announced) {
        announced = true;
        if (lower) {
          XLowerWindow(dpy, w);
          XSync(dpy, False);
        }
        std::printf("mapped 0x%lx %s\n", w, composited ? "composited" : "not composited");
        std::fflush(stdout);
      }
    } else if (e.type == ButtonPress) {
      std::printf("click %d %d\n", e.xbutton.x, e.xbutton.y);
      std::fflush(stdout);
    }
  }
}
