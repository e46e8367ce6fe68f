// The window positioner: puts the calling window at a named place of the
// work area of the monitor it is on.
#include <gtk/gtk.h>

#include <fmt/format.h>

#include "platform/gtk/gtk_shell.hpp"
#include "platform/gtk/gtk_window.hpp"
#include "platform/shell/desktop_shell.hpp"

namespace calyvane::shell {

namespace {

// Answers one command, move_window, by looking up the calling window by its label on the caller's
// thread, then measuring and moving it in a single step on the main thread, where GTK calls
// belong. The object has no fields, so calls share nothing through it.
class PositionerPlugin final : public ShellPlugin {
 public:
  std::string_view name() const override { return "positioner"; }
  void handle(Shell& shell, PluginCall call) override {
    if (call.command != "move_window") {
      call.reply.send(CommandAnswer::failure_text(fmt::format("unknown positioner command {}", call.command)));
      return;
    }
    const std::string where = call.args.value("position", std::string());
    auto w = dynamic_cast<GtkShell&>(shell).gtk_window(call.window_label);
    if (!w) {
      call.reply.send(CommandAnswer::failure_text("window not found"));
      return;
    }
    // Written by the lambda below and read after it, so the by-reference captures rely on the call
    // blocking until the lambda has finished.
    bool known = true;
    auto done = shell.run_on_main_thread_blocking([&] {
      GtkWidget* widget = w->widget();
      if (!widget) return;
      GdkDisplay* display = gtk_widget_get_display(widget);
      GdkWindow* gdk = gtk_widget_get_window(widget);
      // A widget that is not yet realized has no GdkWindow; monitor 0 then stands in.
      GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk) : gdk_display_get_monitor(display, 0);
      if (!monitor) return;
      GdkRectangle area;
      gdk_monitor_get_workarea(monitor, &area);
      int width = 0, height = 0;
      gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
      const int left = area.x, top = area.y;
      // Top-left corners that put the window flush with the far edges: a work area at x 0, 1920
      // wide, and an 800 wide window give right = 1120 and cx = 560. A window larger than the area
      // makes right less than left.
      const int right = area.x + area.width - width, bottom = area.y + area.height - height;
      const int cx = area.x + (area.width - width) / 2, cy = area.y + (area.height - height) / 2;
      int x = 0, y = 0;
      // Names must match exactly, including case.
      if (where == "TopLeft") { x = left; y = top; }
      else if (where == "TopRight") { x = right; y = top; }
      else if (where == "BottomLeft") { x = left; y = bottom; }
      else if (where == "BottomRight") { x = right; y = bottom; }
      else if (where == "TopCenter") { x = cx; y = top; }
      else if (where == "BottomCenter") { x = cx; y = bottom; }
      else if (where == "LeftCenter") { x = left; y = cy; }
      else if (where == "RightCenter") { x = right; y = cy; }
      else if (where == "Center") { x = cx; y = cy; }
      else { known = false; return; }
      // This is a request, which the window manager may adjust or ignore.
      gtk_window_move(GTK_WINDOW(widget), x, y);
    });
    // Checked first, since known means something only if the lambda ran.
    if (!done) call.reply.error(done.error());
    else if (!known) call.reply.send(CommandAnswer::failure_text(fmt::format("unknown position {}", where)));
    else call.reply.ok(nullptr);
  }
};

}  // namespace

std::shared_ptr<ShellPlugin> make_window_positioner_plugin() { return std::make_shared<PositionerPlugin>(); }

}  // namespace calyvane::shell
