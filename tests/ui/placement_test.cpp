// Where the settings window goes: the fit to the work area and the popup's
// corner next to the tray, by tables of worked numbers.
#include "ui/placement.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace calyvane::ui {
namespace {

// The work area is an empty rectangle unless a case passes one. Every monitor made here carries
// the same name, so two of them differ only by the numbers given.
shell::Monitor monitor(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h, double scale,
                       shell::PhysicalRect work = {}) {
  shell::Monitor m;
  m.name = "M";
  m.position = {x, y};
  m.size = {w, h};
  m.scale_factor = scale;
  m.work_area = work;
  return m;
}

// The wanted size is first taken as logical. If it does not fit the work area divided by the
// scale, it is tried again as physical pixels: 2400x1900 at scale 2 becomes 1200x950, inside
// 1920x1050. When neither reading fits, the size is clamped, and the 680x540 minimum is applied
// last, so it wins even over a 600x500 screen.
TEST(FitWindowSize, FitsTheWantedSizeToThePrimaryWorkArea) {
  struct Case {
    const char* name;
    std::optional<shell::Monitor> primary;
    double w, h;
    double want_w, want_h;
  };
  const Case cases[] = {
      {"default size on a large screen", monitor(0, 0, 1920, 1080, 1, {0, 0, 1920, 1040}), 780, 660, 780, 660},
      {"physical pixels that do not fit either way stay and are clamped",
       monitor(0, 0, 1920, 1080, 1.5, {0, 0, 1920, 1040}), 2000, 1600, 1280, 1040 / 1.5},
      {"physical pixels that fit once divided", monitor(0, 0, 3840, 2160, 2, {0, 0, 3840, 2100}), 2400, 1900, 1200,
       950},
      {"far too large at scale 2", monitor(0, 0, 2560, 1440, 2, {0, 0, 2560, 1360}), 4000, 3000, 1280, 680},
      {"work area below the minimum", monitor(0, 0, 600, 500, 1), 780, 660, 680, 540},
      {"a small wanted size grows to the minimum", monitor(0, 0, 1920, 1080, 1), 300, 200, 680, 540},
      {"no monitor: only the minimum", std::nullopt, 5000, 100, 5000, 540},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = fit_window_size(c.primary, c.w, c.h);
    // A tolerance is needed because 1040 / 1.5 has no exact double value.
    EXPECT_NEAR(got.width, c.want_w, 1e-9);
    EXPECT_NEAR(got.height, c.want_h, 1e-9);
  }
}

// The popup goes to the corner of the half the click lies in, inset by 12 pixels times the scale.
// For the first row, x is 1920 - 780 - 12 = 1128 and y is 1040 - 660 - 12 = 368. At scale 1.5 the
// inset is 18, so x is 2880 - 1170 - 18 = 1692.
TEST(PopupPosition, TheWorkAreaCornerNearestTheTrayClick) {
  const shell::PhysicalSize popup{780, 660};
  struct Case {
    const char* name;
    shell::Monitor m;
    // Without an anchor the bottom-right corner is used.
    std::optional<AnchorPoint> anchor;
    shell::PhysicalSize outer;
    shell::PhysicalPosition want;
  };
  const Case cases[] = {
      {"taskbar at the bottom, click bottom right", monitor(0, 0, 1920, 1080, 1, {0, 0, 1920, 1040}),
       AnchorPoint{1900, 1060}, popup, {1128, 368}},
      {"no anchor: bottom-right corner", monitor(0, 0, 1920, 1080, 1, {0, 0, 1920, 1040}), std::nullopt, popup,
       {1128, 368}},
      {"taskbar on the left", monitor(0, 0, 1920, 1080, 1, {48, 0, 1872, 1080}), AnchorPoint{20, 1000}, popup,
       {60, 408}},
      {"taskbar at the top, click top right", monitor(0, 0, 1920, 1080, 1, {0, 40, 1920, 1040}),
       AnchorPoint{1900, 10}, popup, {1128, 52}},
      {"taskbar on the right", monitor(0, 0, 1920, 1080, 1, {0, 0, 1872, 1080}), AnchorPoint{1900, 500}, popup,
       {1080, 12}},
      {"fractional scale: an 18 pixel margin", monitor(0, 0, 2880, 1620, 1.5, {0, 0, 2880, 1560}),
       AnchorPoint{2870, 1600}, {1170, 990}, {1692, 552}},
      {"a popup larger than the work area sits at its top-left", monitor(0, 0, 800, 600, 1, {0, 0, 800, 560}),
       AnchorPoint{790, 590}, {900, 700}, {0, 0}},
      {"second monitor to the right", monitor(1920, 0, 1920, 1080, 1, {1920, 0, 1920, 1040}), AnchorPoint{3830, 1070},
       popup, {3048, 368}},
      {"a not-a-number anchor counts as the origin", monitor(0, 0, 1920, 1080, 1, {0, 0, 1920, 1040}),
       AnchorPoint{std::nan(""), std::nan("")}, popup, {12, 12}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(popup_position(c.m, c.outer, c.anchor), c.want);
  }
}

// A monitor spans from its left edge up to, but not including, its right edge, so x 1920 lies on
// the right screen and not on the left one.
TEST(PopupMonitor, TheMonitorHoldingTheClickElseThePrimary) {
  const auto left = monitor(0, 0, 1920, 1080, 1);
  const auto right = monitor(1920, 0, 1920, 1080, 1);
  EXPECT_EQ(popup_monitor({left, right}, left, AnchorPoint{2000, 10}), right);
  EXPECT_EQ(popup_monitor({left, right}, left, AnchorPoint{1920, 10}), right);  // left edge belongs to it
  // x 5000 is past both screens, which end at 3840, so the primary is the fallback.
  EXPECT_EQ(popup_monitor({left, right}, left, AnchorPoint{5000, 10}), left);
  EXPECT_EQ(popup_monitor({left, right}, left, std::nullopt), left);
  // With no monitors and no primary there is nothing to fall back on, and the result is empty.
  EXPECT_EQ(popup_monitor({}, std::nullopt, AnchorPoint{1, 1}), std::nullopt);
}

TEST(KeepOnScreen, MovesTheWindowBackInsideTheWorkArea) {
  const shell::PhysicalRect area{0, 0, 1920, 1040};
  EXPECT_EQ(keep_on_screen(area, {100, 100}, {900, 700}), (shell::PhysicalPosition{100, 100}));
  // The far corner is pulled back to 1920 - 1350 = 570. The height exceeds the area by 10, so y
  // would be -10 and stops at the top edge instead.
  EXPECT_EQ(keep_on_screen(area, {3840, 2100}, {1350, 1050}), (shell::PhysicalPosition{570, 0}));
  // Each axis is corrected by itself: x rises to 0, and y drops to 1040 - 700 = 340.
  EXPECT_EQ(keep_on_screen(area, {-500, 900}, {900, 700}), (shell::PhysicalPosition{0, 340}));
  EXPECT_EQ(keep_on_screen(area, {300, 300}, {2500, 1200}), (shell::PhysicalPosition{0, 0}));
}

}  // namespace
}  // namespace calyvane::ui
