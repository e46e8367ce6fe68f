#include "platform/shell/scale_change.hpp"

#include <gtest/gtest.h>

namespace calyvane::shell {
namespace {

TEST(ScaleChangeTest, ANewScaleRaisesTheFactorAndThePhysicalInnerSize) {
  struct Case {
    int previous, current, width, height;
    double factor;
    PhysicalSize size;
  };
  const Case cases[] = {
      {1, 2, 800, 600, 2.0, {1600, 1200}},  // moved onto a high-density monitor
      {2, 1, 800, 600, 1.0, {800, 600}},    // and back: the logical size stays
      {1, 3, 0, 0, 3.0, {0, 0}},            // not yet sized
      {1, 2, -1, 10, 2.0, {0, 20}},         // a bogus toolkit size is no size
      {2, 0, 640, 480, 1.0, {640, 480}},    // a scale below 1 counts as 1
  };
  for (const auto& c : cases) {
    const auto change = scale_factor_change(c.previous, c.current, c.width, c.height);
    ASSERT_TRUE(change) << c.previous << "->" << c.current;
    EXPECT_EQ(change->scale_factor, c.factor);
    EXPECT_EQ(change->new_inner_size, c.size);
  }
}

TEST(ScaleChangeTest, TheSameScaleAnnouncedAgainRaisesNothing) {
  EXPECT_FALSE(scale_factor_change(1, 1, 800, 600));
  EXPECT_FALSE(scale_factor_change(2, 2, 800, 600));
  EXPECT_FALSE(scale_factor_change(1, 0, 800, 600));  // 0 is read as 1
}

}  // namespace
}  // namespace calyvane::shell
