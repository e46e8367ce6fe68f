#include "platform/gtk/x11_errors.hpp"

#include <X11/Xlib.h>

#include <mutex>
#include <vector>

namespace calyvane::platform {

namespace {

struct X11Route {
  Display* dpy;
  std::atomic<int>* last_error;
};

// Xlib calls the handler with the failing connection locked; the routes'
// lock is never held around an Xlib call, so the two never wait on each
// other.
std::mutex g_x11_routes_mu;
std::vector<X11Route> g_x11_routes;
XErrorHandler g_x11_previous = nullptr;

std::atomic<unsigned long> g_gone_resources{0};

// The toolkit's connection and its RenderBadPicture code, learned when the
// handler is put in.
std::atomic<Display*> g_toolkit{nullptr};
std::atomic<int> g_render_bad_picture{0};

int route_x11_error(Display* dpy, XErrorEvent* e) {
  XErrorHandler previous = nullptr;
  {
    std::lock_guard lock(g_x11_routes_mu);
    for (const auto& r : g_x11_routes) {
      if (r.dpy != dpy) continue;
      if (r.last_error) r.last_error->store(e->error_code);
      return 0;
    }
    previous = g_x11_previous;
  }
  // Another program may destroy one of our windows at any moment; the
  // toolkit goes on using it until it has seen the destruction. Its handler
  // would end the process over that: an error about a window, or about a
  // resource that went with it, ends nothing. Nothing here may call Xlib.
  const int render_bad_picture = dpy == g_toolkit.load() ? g_render_bad_picture.load() : 0;
  if (is_gone_resource_error(e->error_code, render_bad_picture)) {
    g_gone_resources.fetch_add(1);
    return 0;
  }
  return previous ? previous(dpy, e) : 0;
}

}  // namespace

bool is_gone_resource_error(int error_code, int render_bad_picture) {
  switch (error_code) {
    case BadWindow:    // the window itself
    case BadDrawable:  // the window drawn into, or a pixmap or picture made from it
    case BadPixmap:    // a pixmap the toolkit asked for on the gone window was never made, and is freed
    case BadGC:        // likewise a graphics context made for it
      return true;
    default:
      // The window's RENDER pictures went with it (the server frees them),
      // and the toolkit's drawing library still fills, composites into and
      // frees them.
      return render_bad_picture > 0 && error_code == render_bad_picture;
  }
}

unsigned long gone_resource_errors() { return g_gone_resources.load(); }

void install_x11_error_router(Display* toolkit) {
  // Installs take turns; the routes' lock is not held around Xlib's own.
  static std::mutex installing;
  std::lock_guard turn(installing);
  if (toolkit) {
    int opcode = 0, first_event = 0, first_error = 0;
    const bool render = XQueryExtension(toolkit, "RENDER", &opcode, &first_event, &first_error);
    // RenderBadPicture follows BadPictFormat, the extension's first error.
    g_render_bad_picture.store(render ? first_error + 1 : 0);
    g_toolkit.store(toolkit);
  }
  const XErrorHandler current = XSetErrorHandler(route_x11_error);
  if (current == route_x11_error) return;
  std::lock_guard lock(g_x11_routes_mu);
  g_x11_previous = current;
}

void route_x11_errors(Display* dpy, std::atomic<int>* last_error) {
  if (!dpy) return;
  install_x11_error_router();
  std::lock_guard lock(g_x11_routes_mu);
  for (auto& r : g_x11_routes) {
    if (r.dpy == dpy) {
      r.last_error = last_error;
      return;
    }
  }
  g_x11_routes.push_back({dpy, last_error});
}

void unroute_x11_errors(Display* dpy) {
  std::lock_guard lock(g_x11_routes_mu);
  std::erase_if(g_x11_routes, [dpy](const X11Route& r) { return r.dpy == dpy; });
}

}  // namespace calyvane::platform
