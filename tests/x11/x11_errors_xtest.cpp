// The process-wide X error handler on a real X server: on a connection of
// the toolkit's (one no user of ours routed), an error that only says a
// window no longer exists (another client destroyed it), or a resource that
// went with it, never reaches the toolkit's handler, which would end the
// process; every other error does.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrender.h>

#include <functional>
#include <vector>

#include "platform/gtk/x11_errors.hpp"

namespace calyvane {
namespace {

std::vector<int> g_toolkit_errors;

// Stands for the toolkit's own handler.
int toolkit_handler(Display*, XErrorEvent* e) {
  g_toolkit_errors.push_back(e->error_code);
  return 0;
}

class X11Errors : public ::testing::Test {
 protected:
  void SetUp() override {
    toolkit_ = XOpenDisplay(nullptr);
    other_ = XOpenDisplay(nullptr);
    if (!toolkit_ || !other_) GTEST_SKIP() << "no X display";
    int event_base = 0;
    if (!XRenderQueryExtension(toolkit_, &event_base, &render_error_base_)) GTEST_SKIP() << "no RENDER";
    before_ = XSetErrorHandler(toolkit_handler);
    platform::install_x11_error_router(toolkit_);
    g_toolkit_errors.clear();
  }
  void TearDown() override {
    if (before_) XSetErrorHandler(before_);
    if (other_) XCloseDisplay(other_);
    if (toolkit_) XCloseDisplay(toolkit_);
  }
  Window toolkit_window() {
    const Window w = XCreateSimpleWindow(toolkit_, DefaultRootWindow(toolkit_), 0, 0, 64, 48, 0, 0, 0);
    XSync(toolkit_, False);
    return w;
  }
  // Another client destroys the window (XDestroyWindow), as
  // `xdotool windowclose` does; the toolkit has not seen it yet.
  void destroy_from_other_client(Window w) {
    XDestroyWindow(other_, w);
    XSync(other_, False);
  }
  Picture window_picture(Window w) {
    XRenderPictFormat* format = XRenderFindVisualFormat(toolkit_, DefaultVisual(toolkit_, DefaultScreen(toolkit_)));
    return XRenderCreatePicture(toolkit_, w, format, 0, nullptr);
  }

  Display* toolkit_ = nullptr;
  Display* other_ = nullptr;
  int render_error_base_ = 0;
  XErrorHandler before_ = nullptr;
};

// What the toolkit and its drawing library still do with a window another
// client destroyed, until they have seen the destruction.
TEST_F(X11Errors, NoErrorOfAWindowDestroyedByAnotherClientReachesTheToolkit) {
  struct Case {
    const char* name;
    std::function<void(Window)> before_destroy;  // what the toolkit made for the window
    std::function<void(Window)> after_destroy;   // what it then asks of the server
  };
  Picture picture = 0;
  const XRenderColor black{0, 0, 0, 0xFFFF};
  const Case cases[] = {
      {"window requests and drawing into it", nullptr,
       [&](Window w) {
         XSelectInput(toolkit_, w, ExposureMask | StructureNotifyMask);
         XMapWindow(toolkit_, w);
         XClearWindow(toolkit_, w);
       }},
      // The server frees a window's pictures with it: fills, composites
      // into and frees of the picture fail with RenderBadPicture.
      {"the window's RENDER picture", [&](Window w) { picture = window_picture(w); },
       [&](Window) {
         XRenderFillRectangle(toolkit_, PictOpSrc, picture, &black, 0, 0, 8, 8);
         XRenderFreePicture(toolkit_, picture);
       }},
      // A pixmap and a GC asked for on the gone window are never made
      // (BadDrawable); freeing them fails in turn.
      {"a pixmap and a GC made for the gone window", nullptr,
       [&](Window w) {
         const Pixmap pixmap = XCreatePixmap(toolkit_, w, 8, 8, DefaultDepth(toolkit_, DefaultScreen(toolkit_)));
         const GC gc = XCreateGC(toolkit_, w, 0, nullptr);
         XFreeGC(toolkit_, gc);
         XFreePixmap(toolkit_, pixmap);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_toolkit_errors.clear();
    const unsigned long dropped = platform::gone_resource_errors();
    const Window w = toolkit_window();
    if (c.before_destroy) c.before_destroy(w);
    XSync(toolkit_, False);
    destroy_from_other_client(w);
    c.after_destroy(w);
    XSync(toolkit_, False);
    EXPECT_TRUE(g_toolkit_errors.empty()) << "error " << g_toolkit_errors.front() << " reached the toolkit's handler";
    EXPECT_GT(platform::gone_resource_errors(), dropped) << "the requests raised no error at all";
  }
}

// Any other error is still the toolkit's to judge: its own faults, RENDER's
// other errors and a mismatch among resources that all exist.
TEST_F(X11Errors, EveryOtherErrorReachesTheToolkit) {
  const Window root = DefaultRootWindow(toolkit_);
  const int depth = DefaultDepth(toolkit_, DefaultScreen(toolkit_));
  const Picture root_picture = XRenderCreatePicture(
      toolkit_, root, XRenderFindVisualFormat(toolkit_, DefaultVisual(toolkit_, DefaultScreen(toolkit_))), 0, nullptr);
  const Pixmap one_bit = XCreatePixmap(toolkit_, root, 8, 8, 1);
  const Pixmap full = XCreatePixmap(toolkit_, root, 8, 8, static_cast<unsigned>(depth));
  const GC gc = XCreateGC(toolkit_, full, 0, nullptr);
  XSync(toolkit_, False);
  ASSERT_TRUE(g_toolkit_errors.empty());

  struct Case {
    const char* name;
    std::function<void()> request;
    int error;
  };
  const XRenderColor black{0, 0, 0, 0xFFFF};
  const Case cases[] = {
      {"an atom that does not exist",
       [&] {
         const unsigned char text[] = "x";
         XChangeProperty(toolkit_, root, static_cast<Atom>(0x7FFFFFF), XA_STRING, 8, PropModeReplace, text, 1);
       },
       BadAtom},
      {"a copy between depths", [&] { XCopyArea(toolkit_, one_bit, full, gc, 0, 0, 8, 8, 0, 0); }, BadMatch},
      {"a RENDER picture format that does not exist",
       [&] {
         XRenderPictFormat unknown{};
         unknown.id = 0x7FFFFFF;
         XRenderCreatePicture(toolkit_, root, &unknown, 0, nullptr);
       },
       render_error_base_},  // BadPictFormat
      {"a fill with a RENDER operator that does not exist",
       [&] { XRenderFillRectangle(toolkit_, 200, root_picture, &black, 0, 0, 1, 1); }, BadValue},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_toolkit_errors.clear();
    c.request();
    XSync(toolkit_, False);
    EXPECT_EQ(g_toolkit_errors, std::vector<int>{c.error});
  }
  XFreeGC(toolkit_, gc);
  XFreePixmap(toolkit_, full);
  XFreePixmap(toolkit_, one_bit);
  XRenderFreePicture(toolkit_, root_picture);
  XSync(toolkit_, False);
}

}  // namespace
}  // namespace calyvane
