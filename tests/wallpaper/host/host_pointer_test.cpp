// Cursor parallax and the Ctrl gestures on the bare desktop.
#include <gtest/gtest.h>

#include <algorithm>

#include "wallpaper/host/host_fakes.hpp"

namespace calyvane::wallpaper {
namespace {

using host_testing::has_line;
using host_testing::SessionRig;
using namespace std::chrono_literals;

// Leaves the event's ctrl and shift unset, so the tests that use it as is steer the modifiers
// through rig.desktop.
HookEvent click(std::int32_t x, std::int32_t y, std::uint32_t t) { return {{}, x, y, kWmLButtonDown, 0, t}; }
HookEvent wheel(std::int32_t x, std::int32_t y, std::int16_t delta) {
  // The turn sits in the high word, as Windows packs it for a mouse hook: -120 is 0xFF88 as 16
  // bits and becomes 0xFF880000.
  return {{}, x, y, kWmMouseWheel, static_cast<std::uint32_t>(static_cast<std::uint16_t>(delta)) << 16, 0};
}

TEST(HostPointerTest, NormalisingClampsToTheArea) {
  const HostArea area{1920, 0, 1920, 1080};
  // Each axis maps to 2 * offset / size - 1 and is then clamped. The point here lies left of an
  // area that starts at x 1920, so x stops at -1, while y 540 of 1080 is the middle, 0.
  EXPECT_EQ(normalize_cursor(area, {0, 540}), (std::pair{-1.0f, 0.0f}));
  EXPECT_EQ(normalize_cursor(area, {1920 + 1440, 270}), (std::pair{0.5f, -0.5f}));
  EXPECT_EQ(normalize_cursor(area, {99999, 99999}), (std::pair{1.0f, 1.0f}));
  // A zero width gives the neutral 0 instead of a division by zero.
  EXPECT_EQ(normalize_cursor({0, 0, 0, 10}, {5, 5}), (std::pair{0.0f, 0.0f}));
}

TEST(HostPointerTest, CursorIsPostedOnlyWhenParallaxIsOnAndItMoved) {
  SessionRig rig;
  rig.write_settings(R"({"scene":{"parallax":false}})");
  rig.start({0, 0, 1000, 1000});
  auto& s = *rig.session;
  // In the 1000x1000 area this is x 2*250/1000-1 = -0.5 and y 1.0, the values expected once
  // parallax is on.
  rig.desktop.cursor = win::Point{250, 1000};
  s.poll_cursor_and_gestures();  // before the first push parallax is off
  s.settings_tick();
  // Discards the settings push so that the check below sees cursor posts only.
  rig.page.take();
  s.poll_cursor_and_gestures();
  EXPECT_TRUE(rig.page.posts.empty());
  // A scene that doesn't mention parallax switches it on.
  rig.write_settings(R"({"scene":{}})");
  // Gives the rewritten file a clearly newer time, since both writes can fall within one step of
  // the file clock.
  std::filesystem::last_write_time(rig.settings(), std::filesystem::file_time_type::clock::now() + 5s);
  s.settings_tick();
  rig.page.take();
  s.poll_cursor_and_gestures();
  // The cursor hasn't moved since the previous poll, so two polls yield one post.
  s.poll_cursor_and_gestures();
  EXPECT_EQ(rig.page.take(), std::vector<std::string>{"__calyvane:cursor:-0.5000:1.0000"});
  rig.desktop.cursor = win::Point{500, 500};
  s.poll_cursor_and_gestures();
  EXPECT_EQ(rig.page.take(), std::vector<std::string>{"__calyvane:cursor:0.0000:0.0000"});
}

TEST(HostPointerTest, CtrlDoubleClickPairs) {
  SessionRig rig;
  rig.start({0, 0, 1000, 1000});
  auto& s = *rig.session;
  // on_pointer_event only queues; gestures are worked out in the poll. No settings were pushed, so
  // parallax is off and no cursor posts mix in.
  auto tick = [&] {
    s.poll_cursor_and_gestures();
    return rig.page.take();
  };
  // Without Ctrl nothing, but the click still counts as a first click.
  s.on_pointer_event(click(100, 100, 1000));
  EXPECT_TRUE(tick().empty());
  rig.desktop.ctrl = true;
  // 400 ms and at most 8 pixels per axis from the first click still make a pair. The position sent
  // is that of the second click: 2*105/1000-1 = -0.79 and 2*92/1000-1 = -0.816.
  s.on_pointer_event(click(105, 92, 1400));
  EXPECT_EQ(tick(), std::vector<std::string>{"__calyvane:gesture:ctrldbl:-0.7900:-0.8160"});
  // A third click starts a new pair; the fourth completes it.
  s.on_pointer_event(click(105, 92, 1500));
  // The click came only 100 ms after the last one, but a completed pair is used up and can't lend
  // its second click to another.
  EXPECT_TRUE(tick().empty());
  s.on_pointer_event(click(105, 92, 1600));
  EXPECT_EQ(tick().size(), 1u);
  // Too slow, too far, outside the area, over an application: nothing.
  s.on_pointer_event(click(10, 10, 2000));
  // 501 ms after its predecessor is too slow. The next click is in time but 9 pixels away, and x
  // 1000 is already outside an area whose last column is 999.
  s.on_pointer_event(click(10, 10, 2501));
  s.on_pointer_event(click(19, 10, 2600));
  s.on_pointer_event(click(1000, 10, 2700));
  s.on_pointer_event(click(1000, 10, 2800));
  EXPECT_TRUE(tick().empty());
  // The window class under the pointer decides whether the desktop was hit: WorkerW and Progman
  // pass in these tests, an application's class doesn't.
  rig.desktop.root_class = "Chrome_WidgetWin_1";
  s.on_pointer_event(click(50, 50, 3000));
  s.on_pointer_event(click(50, 50, 3100));
  EXPECT_TRUE(tick().empty());
  EXPECT_TRUE(has_line(rig.lines(), "gesture spike: ctrldbl at (105,92) n=(-0.790,-0.816) delta=0 class=WorkerW ctrl=true"));
}

TEST(HostPointerTest, CtrlWheelAndShift) {
  SessionRig rig;
  rig.start({0, 0, 1000, 1000});
  auto& s = *rig.session;
  s.on_pointer_event(wheel(500, 500, -120));
  s.poll_cursor_and_gestures();
  EXPECT_TRUE(rig.page.take().empty());
  rig.desktop.ctrl = true;
  s.on_pointer_event(wheel(500, 500, -120));
  rig.desktop.root_class = "Progman";
  // A zero turn is still posted, but without the trailing delta field.
  s.on_pointer_event(wheel(0, 0, 0));
  // Drains the two Ctrl turns before Shift goes down, so that Shift can affect the third turn
  // only.
  s.poll_cursor_and_gestures();
  rig.desktop.shift = true;
  s.on_pointer_event(wheel(500, 500, 240));
  s.poll_cursor_and_gestures();
  EXPECT_EQ(rig.page.take(), (std::vector<std::string>{"__calyvane:gesture:ctrlwheel:0.0000:0.0000:-120",
                                                       "__calyvane:gesture:ctrlwheel:-1.0000:-1.0000",
                                                       "__calyvane:gesture:ctrlshiftwheel:0.0000:0.0000:240"}));
}

TEST(HostPointerTest, HookFollowsInteractiveAndTheQueueKeepsTheNewest256) {
  SessionRig rig;
  rig.start({0, 0, 1000, 1000}, true, /*interactive=*/true);
  auto& s = *rig.session;
  EXPECT_TRUE(s.hook_installed());
  // Without a poll in between nothing leaves the queue, so 300 clicks have to run into the limit.
  for (int i = 0; i < 300; ++i) s.on_pointer_event(click(i, 0, static_cast<std::uint32_t>(i * 1000)));
  EXPECT_EQ(s.queued_events(), kHookQueueLimit);

  // The first ticks after a start push whatever the file's time is, so this rewrite needs no moved
  // time stamp.
  rig.write_settings(R"({"scene":{"interactive":false}})");
  s.settings_tick();
  s.settings_tick();
  EXPECT_FALSE(s.hook_installed());
  // Removing the hook also drops the clicks still waiting, so none of them can turn into a gesture
  // later.
  EXPECT_EQ(s.queued_events(), 0u);
  const auto lines = rig.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "gesture hook removed (scene.interactive off)"), 1);
  // The second tick with the same setting neither logs nor calls the desktop again.
  EXPECT_EQ(rig.desktop.hook_calls, (std::vector<bool>{true, false}));

  // A failing install is logged and retried by a later push.
  rig.desktop.hook_error = "denied";
  rig.write_settings(R"({"scene":{"interactive":true}})");
  s.settings_tick();
  EXPECT_FALSE(s.hook_installed());
  EXPECT_TRUE(has_line(rig.lines(), "gesture hook install FAILED: denied"));
  rig.desktop.hook_error.reset();
  // The file is unchanged since the failure; this tick pushes it again, and that push repeats the
  // install.
  s.settings_tick();
  EXPECT_TRUE(s.hook_installed());
}

TEST(HostPointerTest, ModifiersCarriedByTheEventWinOverTheKeysNow) {
  SessionRig rig;
  rig.start({0, 0, 1000, 1000});
  auto& s = *rig.session;
  // Ctrl was down at the clicks and released before the tick.
  HookEvent first = click(10, 10, 100), second = click(10, 10, 200);
  // rig.desktop.ctrl stays false throughout, so only the events themselves can supply the
  // modifier.
  first.ctrl = second.ctrl = true;
  s.on_pointer_event(first);
  s.on_pointer_event(second);
  HookEvent turn = wheel(10, 10, 120);
  turn.ctrl = true;
  turn.shift = true;
  s.on_pointer_event(turn);
  // One poll handles the whole queue. The clicks pair by their own times, 100 ms apart, not by
  // when the poll runs.
  s.poll_cursor_and_gestures();
  EXPECT_EQ(rig.page.take(), (std::vector<std::string>{"__calyvane:gesture:ctrldbl:-0.9800:-0.9800",
                                                       "__calyvane:gesture:ctrlshiftwheel:-0.9800:-0.9800:120"}));
}

}  // namespace
}  // namespace calyvane::wallpaper
