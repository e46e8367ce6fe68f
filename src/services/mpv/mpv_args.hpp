#pragma once
// The player's command line and the checks on outside text that goes into it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/mpv/mpv_process.hpp"

namespace calyvane::mpv {

// What the platform's player build needs besides the fixed options.
struct MpvProfile {
  std::string vo = "gpu";
  std::optional<std::string> gpu_api;  // none: left to the player
  std::optional<std::string> ao;       // none: the player's default
  // Let the GPU output run on a software renderer when the display has no
  // hardware OpenGL (virtual machines, remote sessions): without it the
  // player refuses to open its window there. No effect with real hardware.
  bool gpu_sw = false;
};

// The profile of the Windows build (Direct3D 11 output).
MpvProfile windows_mpv_profile();
// This platform's profile: the player here refuses "--gpu-api=d3d11", so it
// picks its own graphics API, and may draw in software.
MpvProfile native_mpv_profile();

inline constexpr std::string_view kBrowserUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/143.0.0.0 "
    "Safari/537.36";

// 1 to 2048 bytes, no control character other than TAB, no DEL or C1 control.
bool is_safe_mpv_arg(std::string_view text);

// The argument list for one launch, in its fixed order; `display_args` go
// right after the output options. Unsafe Referer, header and audio values are
// left out with a warning.
std::vector<std::string> build_mpv_args(const MpvLaunchRequest& request, const MpvProcess& record,
                                        const MpvProfile& profile,
                                        const std::vector<std::string>& display_args = {});

// The level an output line of the player is logged at: true for warn.
bool is_mpv_problem_line(std::string_view line);

}  // namespace calyvane::mpv
