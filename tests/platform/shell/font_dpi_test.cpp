// A window that follows the desktop's font DPI: its toolkit size for a
// logical size, the page's viewport the web engine lays out in it (the
// toolkit size over the font factor), and the round trip of a stored size
// through the toolkit's whole units at every desktop form.
#include "platform/shell/font_dpi.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace calyvane::shell {
namespace {

TEST(FontDpiTest, TheFactorOfTheDesktopsFontDpi) {
  EXPECT_EQ(font_dpi_factor(96), 1.0);
  EXPECT_EQ(font_dpi_factor(192), 2.0);
  EXPECT_EQ(font_dpi_factor(150), 1.5625);  // Xft.dpi 120 with GDK_DPI_SCALE=1.25
  EXPECT_EQ(font_dpi_factor(-1), 1.0);      // the toolkit reports none
  EXPECT_EQ(font_dpi_factor(0), 1.0);
  EXPECT_EQ(font_dpi_factor(std::nan("")), 1.0);
  EXPECT_EQ(font_dpi_factor(INFINITY), 1.0);
}

// The desktop forms: GDK_SCALE and the resolution GDK reports (Xft.dpi
// times GDK_DPI_SCALE). The program asks for round(logical x scale) device
// pixels, the toolkit holds the window at its minimum of 680 x 540 logical
// units at least, and the program reads logical = device pixels / scale
// back and stores it.
TEST(FontDpiTest, StoredSizesRoundTripAndThePageKeepsItsLogicalSize) {
  struct Form {
    int device;
    double dpi;
  };
  const Form forms[] = {{1, 96},  {1, 120}, {1, 144}, {1, 192}, {2, 96}, {2, 120},
                        {2, 144}, {2, 192}, {1, 150}, {2, 150}, {1, 101}, {3, 110}};
  const double sizes[][2] = {{780, 660}, {680, 540}, {1000.4, 801.7}, {681.3, 541.1}};
  const double minimum[2] = {680, 540};
  for (const auto& f : forms) {
    const double font = font_dpi_factor(f.dpi);
    const double scale = f.device * font;
    for (const auto& want : sizes) {
      for (int axis = 0; axis < 2; ++axis) {
        SCOPED_TRACE(::testing::Message() << "GDK_SCALE=" << f.device << " dpi " << f.dpi << " length " << want[axis]);
        auto open = [&](double logical) {
          const auto physical = static_cast<std::uint32_t>(std::lround(logical * scale));
          return std::max(toolkit_from_physical(physical, f.device), toolkit_length(minimum[axis], font));
        };
        const int units = open(want[axis]);
        const double stored = units * f.device / scale;
        const double viewport = std::floor(units / font + 1e-9);
        EXPECT_GE(stored, minimum[axis]) << "the minimum is storable";
        EXPECT_GE(viewport, minimum[axis]) << "the page's viewport holds its minimum";
        // The page is laid out in the stored size (toolkit units over the
        // font factor), within a toolkit unit of the size asked for.
        EXPECT_NEAR(stored, want[axis], 1.0);
        // Opened again from what was stored: neither grows nor shrinks.
        EXPECT_EQ(open(stored), units);
      }
    }
  }
}

// The minimum size in the toolkit's units: the page never gets a viewport
// below its own minimum at any factor, and whole lengths are not grown by
// rounding noise.
TEST(FontDpiTest, ToolkitLengthsHoldTheLogicalLength) {
  struct Case {
    double logical, font;
    int units;
  };
  const Case cases[] = {
      {680, 1.0, 680},       {680, 1.5625, 1063},  // 1062.5 rounds up
      {540, 1.5625, 844},    {780, 1.25, 975},      // exact
      {780.16, 1.5625, 1219}, {680, 2.0, 1360},     // 1219.0000x is 1219
      {0, 2.0, 1},           {-5, 1.0, 1},          {INFINITY, 1.0, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toolkit_length(c.logical, c.font), c.units) << c.logical << " at " << c.font;
    if (c.logical >= 1 && std::isfinite(c.logical)) {
      EXPECT_GE(std::floor(c.units / c.font + 1e-9), std::floor(c.logical)) << c.logical << " at " << c.font;
    }
  }
}

}  // namespace
}  // namespace calyvane::shell
