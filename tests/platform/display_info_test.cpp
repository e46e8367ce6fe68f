/*
 * Checks the rectangle that encloses a set of monitors, and that the monitor list comes from a
 * callback that can be registered and removed.
 */
#include "platform/display_info.hpp"

#include <gtest/gtest.h>

namespace calyvane::platform {
namespace {

TEST(DisplayInfoTest, BoundsHoldEveryMonitor) {
  struct Case {
    const char* name;
    std::vector<DisplayRect> monitors;
    DisplayRect bounds;
  };
  // Values are x, y, width, height. In the offset row the right edge is 2560 + 1080 = 3640 and the
  // bottom edge 360 + 1920 = 2280.
  const Case cases[] = {
      {"none", {}, {0, 0, 0, 0}},
      {"one", {{0, 0, 1280, 800}}, {0, 0, 1280, 800}},
      {"second on the left", {{0, 0, 1920, 1080}, {-1920, 0, 1920, 1080}}, {-1920, 0, 3840, 1080}},
      {"offset and taller", {{0, 0, 2560, 1440}, {2560, 360, 1080, 1920}}, {0, 0, 3640, 2280}},
      {"apart from the origin", {{100, 50, 800, 600}}, {100, 50, 800, 600}},
  };
  for (const auto& c : cases) EXPECT_EQ(display_bounds(c.monitors), c.bounds) << c.name;
}

TEST(DisplayInfoTest, MonitorsComeFromTheRegisteredSourceWhileItIsThere) {
  EXPECT_TRUE(display_monitors().empty());
  int calls = 0;
  set_display_source([&calls] {
    ++calls;
    return std::vector<DisplayRect>{{0, 0, 1280, 800}};
  });
  EXPECT_EQ(display_monitors(), (std::vector<DisplayRect>{{0, 0, 1280, 800}}));
  EXPECT_EQ(display_monitors().size(), 1u);
  EXPECT_EQ(calls, 2);  // asked each time, never cached
  // The source holds a reference to a local, so it has to be removed before the test returns.
  set_display_source({});
  EXPECT_TRUE(display_monitors().empty());
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace calyvane::platform
