// A desktop's icon window as the desktop-icons programs of some desktops draw
// it: a desktop-type window spanning the screen with an alpha channel, three
// opaque "icons" down its left edge and nothing drawn elsewhere, so that
// under a compositing manager the desktop shows through. A click on an icon
// prints "click X Y"; "mapped 0xID" once the window is up.
//
//   icon_window [--lower]   --lower: lower itself to the bottom of the stack
//                           once mapped, as some icon programs do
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

void draw(Display* dpy, Window w, GC gc, unsigned width, unsigned height) {
  XSetForeground(dpy, gc, 0);  // fully transparent
  XFillRectangle(dpy, w, gc, 0, 0, width, height);
  XSetForeground(dpy, gc, kIconPixel);
  for (int y : kIconY) XFillRectangle(dpy, w, gc, kIconX, y, kIcon, kIcon);
  XFlush(dpy);
}

}  // namespace

int main(int argc, char** argv) {
  const bool lower = argc > 1 && std::strcmp(argv[1], "--lower") == 0;
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "icon_window: no display\n");
    return 1;
  }
  const int screen = DefaultScreen(dpy);
  XVisualInfo info{};
  if (!XMatchVisualInfo(dpy, screen, 32, TrueColor, &info)) {
    std::fprintf(stderr, "icon_window: no 32-bit visual\n");
    return 1;
  }
  const unsigned width = static_cast<unsigned>(DisplayWidth(dpy, screen));
  const unsigned height = static_cast<unsigned>(DisplayHeight(dpy, screen));
  XSetWindowAttributes attrs{};
  attrs.colormap = XCreateColormap(dpy, RootWindow(dpy, screen), info.visual, AllocNone);
  attrs.background_pixel = 0;
  attrs.border_pixel = 0;
  attrs.event_mask = ExposureMask | ButtonPressMask;
  const Window w = XCreateWindow(dpy, RootWindow(dpy, screen), 0, 0, width, height, 0, 32, InputOutput, info.visual,
                                 CWColormap | CWBackPixel | CWBorderPixel | CWEventMask, &attrs);
  XStoreName(dpy, w, "icon window");
  XClassHint cls{const_cast<char*>("icon-window"), const_cast<char*>("IconWindowTest")};
  XSetClassHint(dpy, w, &cls);
  const Atom desktop = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
  XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&desktop), 1);
  XSizeHints size{};
  size.flags = USPosition | USSize;
  size.width = static_cast<int>(width);
  size.height = static_cast<int>(height);
  XSetWMNormalHints(dpy, w, &size);
  const GC gc = XCreateGC(dpy, w, 0, nullptr);
  // Drawn see-through only once a compositing manager has the screen (it is
  // started just before): wait for it, bounded.
  const std::string cm = "_NET_WM_CM_S" + std::to_string(screen);
  const Atom cm_selection = XInternAtom(dpy, cm.c_str(), False);
  for (int i = 0; i < 100 && XGetSelectionOwner(dpy, cm_selection) == None; ++i) usleep(100'000);
  const bool composited = XGetSelectionOwner(dpy, cm_selection) != None;
  XMapWindow(dpy, w);
  XSync(dpy, False);
  bool announced = false;
  while (true) {
    XEvent e;
    XNextEvent(dpy, &e);
    if (e.type == Expose && e.xexpose.count == 0) {
      draw(dpy, w, gc, width, height);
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
