/*
 * Reads and sets the desktop wallpaper through SystemParametersInfoW, handing back its raw answer.
 */
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef UNICODE
#define UNICODE
#endif
#include <windows.h>

#include "platform/win32/win32_desktop_image.hpp"

namespace calyvane::win {

int Win32DesktopImage::set_desk_wallpaper(const std::optional<std::u16string>& path, bool persist) {
  // The call takes the path with its terminating zero, or no string at all.
  std::u16string text = path.value_or(u"");
  // Without `persist` the change is broadcast but not written to the user profile.
  const UINT flags = SPIF_SENDCHANGE | (persist ? SPIF_UPDATEINIFILE : 0);
  return SystemParametersInfoW(SPI_SETDESKWALLPAPER, 0,
                               path ? static_cast<void*>(reinterpret_cast<wchar_t*>(text.data())) : nullptr, flags);
}

int Win32DesktopImage::get_desk_wallpaper(std::vector<char16_t>& buffer) {
  // The size counts UTF-16 units, not bytes.
  return SystemParametersInfoW(SPI_GETDESKWALLPAPER, static_cast<UINT>(buffer.size()),
                               reinterpret_cast<wchar_t*>(buffer.data()), 0);
}

// Read it right after a failed call, on the same thread.
std::uint32_t Win32DesktopImage::last_error() { return GetLastError(); }

}  // namespace calyvane::win
