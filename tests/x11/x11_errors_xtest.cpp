// The process-wide X error handler on a real X server: on a connection of
// the toolkit's (one no user of ours routed), an error that only says a
// window no longer exists (another client destroyed it) never reaches the
// toolkit's handler, which would end the process; every other error does.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "platform/gtk/x11_errors.hpp"

namespace calyvane {
namespace {

int g_toolkit_calls = 0;
int g_toolkit_last = 0;

// Stands for the toolkit's own handler.
int toolkit_handler(Display*, XErrorEvent* e) {
  ++g_toolkit_calls;
  g_toolkit_last = e->error_code;
  return 0;
}

TEST(X11Errors, AWindowDestroyedByAnotherClientNeverEndsTheToolkit) {
  Display* toolkit = XOpenDisplay(nullptr);
  Display* other = XOpenDisplay(nullptr);
  if (!toolkit || !other) GTEST_SKIP() << "no X display";
  const XErrorHandler before = XSetErrorHandler(toolkit_handler);
  platform::install_x11_error_router();

  const Window w = XCreateSimpleWindow(toolkit, DefaultRootWindow(toolkit), 0, 0, 64, 48, 0, 0, 0);
  XSync(toolkit, False);
  XDestroyWindow(other, w);  // as `xdotool windowclose` does
  XSync(other, False);
  // The toolkit still uses its window: attributes (request 2), a map, a
  // drawing into it.
  XSelectInput(toolkit, w, ExposureMask | StructureNotifyMask);
  XMapWindow(toolkit, w);
  XClearWindow(toolkit, w);
  XSync(toolkit, False);
  EXPECT_EQ(g_toolkit_calls, 0) << "error " << g_toolkit_last << " reached the toolkit's handler";

  // Any other error is still the toolkit's to judge.
  const unsigned char text[] = "x";
  XChangeProperty(toolkit, DefaultRootWindow(toolkit), static_cast<Atom>(0x7FFFFFF), XA_STRING, 8, PropModeReplace,
                  text, 1);
  XSync(toolkit, False);
  EXPECT_EQ(g_toolkit_calls, 1);
  EXPECT_EQ(g_toolkit_last, BadAtom);

  XSetErrorHandler(before);
  XCloseDisplay(other);
  XCloseDisplay(toolkit);
}

}  // namespace
}  // namespace calyvane
