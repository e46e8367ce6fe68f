#pragma once
// A desktop that sets its scale through the font DPI (Xft.dpi, and on top of
// the toolkit's integer device scale): how a window whose page follows that
// DPI as a whole maps its logical units to the toolkit's units. Such a
// window's scale factor is the device scale times the font factor, as on a
// monitor of that DPI; the web engine zooms the page by the font factor, so
// the page is laid out in the window's logical size.
#include <algorithm>
#include <cmath>
#include <cstdint>

namespace calyvane::shell {

// The font DPI as a factor of the standard 96; 1 where the desktop sets none
// (the toolkit reports no resolution) or a nonsense one.
inline double font_dpi_factor(double dpi) { return std::isfinite(dpi) && dpi > 0 ? dpi / 96.0 : 1.0; }

// The toolkit's whole units that hold `logical` units at the font factor:
// never fewer, so a page laid out in the window holds at least that size
// (a minimum of 680 stays 680 at any factor). A length that is whole already
// up to rounding noise stays as it is, so a size read back from the window
// maps to the same toolkit units again.
inline int toolkit_length(double logical, double font_factor) {
  const double units = logical * font_factor;
  if (!std::isfinite(units)) return 1;
  return std::max(1, static_cast<int>(std::ceil(units - 1e-6)));
}

// The toolkit's units for a length in device pixels at an integer device
// scale, rounded up: a window is never smaller than the device pixels asked
// for, so a size stored at the minimum never falls below it on the way back.
inline int toolkit_from_physical(std::uint32_t physical, int device_scale) {
  const auto s = static_cast<std::uint32_t>(std::max(device_scale, 1));
  return std::max(1, static_cast<int>((physical + s - 1) / s));
}

}  // namespace calyvane::shell
