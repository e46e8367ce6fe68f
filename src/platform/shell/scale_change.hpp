#pragma once
// How a toolkit's change of a window's integer scale becomes the window
// event: the new factor and the inner size in device pixels at that factor.
// The toolkit also announces a scale it already had (when a window is
// realized or reparented), which is no change and raises nothing.
#include <algorithm>
#include <cstdint>
#include <optional>

#include "platform/shell/run_events.hpp"

namespace calyvane::shell {

// `logical_width` x `logical_height` is the window's inner size in the
// toolkit's own units, which do not change with the scale.
inline std::optional<ScaleFactorChanged> scale_factor_change(int previous_scale, int new_scale, int logical_width,
                                                             int logical_height) {
  const int scale = std::max(new_scale, 1);
  if (scale == previous_scale) return std::nullopt;
  const auto physical = [scale](int logical) {
    return static_cast<std::uint32_t>(std::max(logical, 0)) * static_cast<std::uint32_t>(scale);
  };
  return ScaleFactorChanged{static_cast<double>(scale), {physical(logical_width), physical(logical_height)}};
}

}  // namespace calyvane::shell
