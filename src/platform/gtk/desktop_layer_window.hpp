#pragma once
// A window that the X server and the window manager treat as part of the
// desktop: window type DESKTOP, kept below every other window, no taskbar
// or pager entry, never focused, and the pointer passing through it unless
// asked otherwise. Placed at a rectangle of the virtual screen. Used by the
// wallpaper host and the video player. Main thread only.
#include <cstdint>
#include <optional>
#include <string>

typedef struct _GtkWidget GtkWidget;

namespace calyvane::shell {

struct DesktopLayerRect {
  std::int32_t x = 0;  // relative to the virtual screen's top-left corner
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// The virtual screen's top-left corner in desktop pixels.
std::pair<std::int32_t, std::int32_t> virtual_screen_origin();

// Creates, places and shows the window, then puts it below every other one.
// `ground` (0xRRGGBB), when given, is what the window shows wherever nothing
// is drawn into it, from its first map on.
GtkWidget* create_desktop_layer_window(const std::string& title, const DesktopLayerRect& rect,
                                       std::optional<std::uint32_t> ground = std::nullopt);

// Whether the window takes pointer input (true) or lets it pass (false).
void set_desktop_layer_input(GtkWidget* window, bool take_input);

// Lowers the window below all others again (a window manager may not keep it there).
void lower_desktop_layer_window(GtkWidget* window);

}  // namespace calyvane::shell
