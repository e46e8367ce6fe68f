#pragma once
// The wallpaper host's exit codes. The supervisor only sees how a host
// ended, so each fatal condition has a code of its own. Codes above 255 do
// not survive a POSIX exit status; there each is mapped to a distinct
// 8-bit status through the one table below (the log lines keep the full code).
#include <array>
#include <cstdint>

namespace calyvane::wallpaper {

inline constexpr int kHostExitNormal = 0;
inline constexpr int kHostExitSetupFailed = 3762;  // no web view, or a page silent after its reload
inline constexpr int kHostExitWebProcess = 3763;   // the browser or the renderer process is gone
inline constexpr int kHostExitReparent = 3764;     // the window could not join its parent
inline constexpr int kHostExitNoDevice = 3389;     // the graphics device came back empty

struct HostExitStatus {
  int code;
  std::uint8_t posix_status;
};

inline constexpr std::array<HostExitStatus, 5> kHostExitStatuses{{
    {kHostExitNormal, 0},
    {kHostExitSetupFailed, 72},
    {kHostExitWebProcess, 73},
    {kHostExitReparent, 74},
    {kHostExitNoDevice, 75},
}};

// The process status for a host exit code (1 for a code the table lacks).
constexpr std::uint8_t host_exit_status(int code) {
  for (const auto& e : kHostExitStatuses) {
    if (e.code == code) return e.posix_status;
  }
  return 1;
}

}  // namespace calyvane::wallpaper
