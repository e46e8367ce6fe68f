/*
 * Builds a top-level window for the bottom of the stacking order and turns a rectangle in desktop
 * pixels into GTK's units. The steps are ordered: hints and style first, then realizing, which
 * makes the GdkWindow that the input shape needs, then showing, placing again and lowering. The
 * input and lowering functions also work later on a realized window.
 */
#include "platform/gtk/desktop_layer_window.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <climits>

#include <fmt/format.h>

#include "platform/gtk/randr_monitors.hpp"

namespace calyvane::shell {

// Takes the smallest x and the smallest y separately, so no monitor has to lie at the result:
// monitors at (0, 300) and (1920, 0) give (0, 0), and one at (-1280, 0) beside one at (0, 0) gives
// (-1280, 0).
std::pair<std::int32_t, std::int32_t> virtual_screen_origin() {
  std::int32_t x = INT32_MAX, y = INT32_MAX;
  for (const auto& m : desktop_monitor_rects()) {
    x = std::min<std::int32_t>(x, m.x);
    y = std::min<std::int32_t>(y, m.y);
  }
  // Without monitors x is still at its starting maximum, which would overflow when the caller adds
  // a rectangle's position to it.
  if (x == INT32_MAX) return {0, 0};
  return {x, y};
}

GtkWidget* create_desktop_layer_window(const std::string& title, const DesktopLayerRect& rect,
                                       std::optional<std::uint32_t> ground) {
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!win) return nullptr;
  if (ground) {
    // Given before the window exists on the server: the toolkit makes it the
    // X window's own background too, so even the moment between the map and
    // the first draw shows it.
    GtkCssProvider* css = gtk_css_provider_new();
    // Masking keeps each part within 0 to 255: 0x1A2B3C becomes rgb(26,43,60), and bits above the
    // lowest 24 are ignored.
    const std::string rule = fmt::format("window {{ background-color: rgb({},{},{}); background-image: none; }}",
                                         (*ground >> 16) & 0xFFu, (*ground >> 8) & 0xFFu, *ground & 0xFFu);
    gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(win), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
  }
  auto* window = GTK_WINDOW(win);
  gtk_window_set_title(window, title.c_str());
  // Set before the window is mapped, because window managers read the type when they first manage
  // it.
  gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_DESKTOP);
  gtk_window_set_decorated(window, FALSE);
  gtk_window_set_resizable(window, FALSE);
  gtk_window_set_skip_taskbar_hint(window, TRUE);
  gtk_window_set_skip_pager_hint(window, TRUE);
  gtk_window_set_accept_focus(window, FALSE);
  gtk_window_set_focus_on_map(window, FALSE);
  gtk_window_set_keep_below(window, TRUE);
  gtk_window_stick(window);
  const auto [ox, oy] = virtual_screen_origin();
  // GTK places in application pixels; the rectangle is in desktop pixels.
  const int scale = std::max(1, gtk_widget_get_scale_factor(win));
  // With the origin at -1280, rect.x at 100 and scale 2, the window is asked to go to x = -590.
  gtk_window_move(window, (ox + rect.x) / scale, (oy + rect.y) / scale);
  gtk_window_set_default_size(window, std::max(1, rect.width / scale), std::max(1, rect.height / scale));
  gtk_widget_realize(win);
  // Done between realizing and showing, so the window lets the pointer through from the moment it
  // appears.
  set_desktop_layer_input(win, false);
  gtk_widget_show(win);
  // Asked again because a window manager may choose a place of its own when the window is mapped.
  gtk_window_move(window, (ox + rect.x) / scale, (oy + rect.y) / scale);
  lower_desktop_layer_window(win);
  return win;
}

void set_desktop_layer_input(GtkWidget* window, bool take_input) {
  GdkWindow* gdk = gtk_widget_get_window(window);
  // Before the window is realized there is nothing to shape, and the wish is not remembered: call
  // again afterwards.
  if (!gdk) return;
  if (take_input) {
    // A null region removes the shape, so the whole window takes input; an empty region leaves no
    // point that does.
    gdk_window_input_shape_combine_region(gdk, nullptr, 0, 0);
  } else {
    cairo_region_t* empty = cairo_region_create();
    gdk_window_input_shape_combine_region(gdk, empty, 0, 0);
    cairo_region_destroy(empty);
  }
}

void lower_desktop_layer_window(GtkWidget* window) {
  if (GdkWindow* gdk = gtk_widget_get_window(window)) gdk_window_lower(gdk);
}

}  // namespace calyvane::shell
