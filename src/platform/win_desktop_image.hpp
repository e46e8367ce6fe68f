#pragma once
// The desktop's own wallpaper image setting (SystemParametersInfoW with
// SPI_SETDESKWALLPAPER / SPI_GETDESKWALLPAPER). Implemented by SimDesktopImage
// in tests.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace calyvane::win {

class DesktopImage {
 public:
  virtual ~DesktopImage() = default;
  // SPI_SETDESKWALLPAPER: `path` none passes no string (the shell re-reads its
  // stored setting); `persist` adds SPIF_UPDATEINIFILE. The call's answer (1
  // on success, 0 on failure; read last_error()).
  virtual int set_desk_wallpaper(const std::optional<std::u16string>& path, bool persist) = 0;
  // SPI_GETDESKWALLPAPER into a zeroed buffer of `capacity` UTF-16 units;
  // the call's answer and the buffer.
  virtual int get_desk_wallpaper(std::vector<char16_t>& buffer) = 0;
  virtual std::uint32_t last_error() = 0;
};

}  // namespace calyvane::win
