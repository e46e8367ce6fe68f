#pragma once
// The desktop's own wallpaper image on real Windows: SystemParametersInfoW
// with SPI_SETDESKWALLPAPER and SPI_GETDESKWALLPAPER.
#include "platform/win_desktop_image.hpp"

namespace calyvane::win {

class Win32DesktopImage final : public DesktopImage {
 public:
  int set_desk_wallpaper(const std::optional<std::u16string>& path, bool persist) override;
  int get_desk_wallpaper(std::vector<char16_t>& buffer) override;
  std::uint32_t last_error() override;
};

}  // namespace calyvane::win
