#include "platform/gtk/display_loss.hpp"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <unistd.h>

#include "logging/log.hpp"

namespace calyvane::shell {

namespace {
// The X server went away (it was stopped, or the connection broke). Xlib
// ends the process once this returns. The session stays marked as not
// cleanly ended, so the next start restores the desktop. _exit, because the
// other threads may still be logging and nothing can be shown any more.
int on_display_lost(Display* display) {
  const char* name = display ? XDisplayString(display) : nullptr;
  log::error("SHELL", "lost the connection to the display; exiting", {{"display", name ? name : ""}});
  _exit(1);
}
}  // namespace

void watch_display_loss() {
  if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) XSetIOErrorHandler(on_display_lost);
}

}  // namespace calyvane::shell
