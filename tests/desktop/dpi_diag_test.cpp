// The DPI diagnostics lines and the choice of the rasterization scale.
#include <gtest/gtest.h>

#include <limits>

#include <fmt/format.h>

#include "platform/sim/sim_desktop.hpp"
#include "desktop/dpi_diag.hpp"

namespace calyvane::wallpaper {
namespace {

TEST(DpiDiagTest, AwarenessNames) {
  // -1 has a name of its own; the other values outside 0 to 2 give UNKNOWN.
  const std::pair<int, std::string_view> cases[] = {
      {-1, "INVALID"}, {0, "UNAWARE"}, {1, "SYSTEM_AWARE"}, {2, "PER_MONITOR_AWARE"}, {3, "UNKNOWN"}, {-4, "UNKNOWN"}};
  for (auto [value, name] : cases) EXPECT_EQ(awareness_name(value), name) << value;
}

TEST(DpiDiagTest, LineOfARealAndOfAnInvalidWindow) {
  sim::SimDesktop desktop;
  const win::Hwnd progman = desktop.progman();
  // The third argument comes out as thread_awareness: 0 prints UNAWARE here, and 2 prints
  // PER_MONITOR_AWARE in the call below.
  const auto line = dpi_line("setup", read_window_dpi(desktop, progman, 0, 2));
  EXPECT_EQ(line, fmt::format("[setup] hwnd={:#x} class='Progman' visible=true thread_awareness=UNAWARE "
                              "window_awareness=PER_MONITOR_AWARE dpiForWindow=96 windowRect=(0,0,1920,1080) "
                              "[1920x1080] clientRect=[1920x1080]",
                              progman));
  // A handle without a window still gives a complete line, with an empty class, zero sizes and
  // window awareness INVALID, even though 2 is passed as the fourth argument.
  EXPECT_EQ(dpi_line("x", read_window_dpi(desktop, 0xDEAD, 2, 2)),
            "[x] hwnd=0xdead class='' visible=false thread_awareness=PER_MONITOR_AWARE window_awareness=INVALID "
            "dpiForWindow=0 windowRect=(0,0,0,0) [0x0] clientRect=[0x0]");
}

TEST(DpiDiagTest, ScaleFallsBackToStartupThenOne) {
  // Zero, empty and infinite values are passed over: the first argument is tried, then the startup
  // scale, and 1 is the last resort.
  EXPECT_EQ(rasterization_scale_for(1.5, 2.0), 1.5);
  EXPECT_EQ(rasterization_scale_for(0.0, 2.0), 2.0);
  EXPECT_EQ(rasterization_scale_for(std::nullopt, 0.0), 1.0);
  EXPECT_EQ(rasterization_scale_for(std::numeric_limits<double>::infinity(), 0.0), 1.0);
  EXPECT_EQ(rasterization_line("settings.resize", -1, 1.25, 1.25),
            "🎚️  [settings.resize] RasterizationScale: before=-1 → set=1.25 → after=1.25");
}

}  // namespace
}  // namespace calyvane::wallpaper
