// A small Windows program built against the Windows desktop adapter: it must
// link with the import libraries the build names, so every call the adapter
// makes resolves. It lists the monitors and the top-level windows and reads
// the desktop's wallpaper image.
#include <cstdio>

#include "platform/win32/win32_desktop.hpp"
#include "platform/win32/win32_desktop_image.hpp"

int main() {
  calyvane::win::Win32Desktop desktop;
  desktop.set_thread_dpi_awareness_context(calyvane::win::kDpiContextPerMonitorAwareV2);
  for (const auto& m : desktop.enum_display_monitors()) {
    const auto info = desktop.monitor_info(m.monitor);
    std::printf("monitor %s %dx%d dpi=%u\n", info ? info->device_name.c_str() : "?", m.rect.width(), m.rect.height(),
                desktop.monitor_dpi(m.monitor).value_or(0));
  }
  const bool registered = desktop.register_window_class("CalyvaneLinkCheck", [](auto...) { return std::nullopt; });
  std::printf("windows=%zu class=%d notification=%u\n", desktop.enum_windows().size(), registered ? 1 : 0,
              desktop.query_user_notification_state().value_or(0));
  calyvane::win::Win32DesktopImage image;
  std::vector<char16_t> wallpaper(260, 0);
  std::printf("wallpaper=%d\n", image.get_desk_wallpaper(wallpaper));
  return 0;
}
