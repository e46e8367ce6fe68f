// The X window behind a toolkit window, for code that speaks to the X
// server on a connection of its own.
#include <gdk/gdkx.h>

#include "platform/desktop_attach.hpp"

namespace calyvane::platform {

std::optional<std::uint64_t> x11_window_of(std::uintptr_t native_handle) {
  auto* window = reinterpret_cast<GdkWindow*>(native_handle);
  if (!window || !GDK_IS_X11_WINDOW(window)) return std::nullopt;
  return static_cast<std::uint64_t>(gdk_x11_window_get_xid(window));
}

}  // namespace calyvane::platform
