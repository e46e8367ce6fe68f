// Virtual-screen and monitor bounds, and the legacy mode's style masks.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "platform/sim/sim_desktop.hpp"
#include "desktop/styles.hpp"

namespace calyvane::wallpaper {
namespace {

using namespace win;
using sim::SimDesktop;

// The tests drive the style, placement and clip functions against a simulated desktop. Its journal
// lists calls as text, so a test can check the order of the steps as well as the final state. Each
// test gets a fresh desktop.
class StylesTest : public ::testing::Test {
 protected:
  StylesTest() {
    sim_.register_window_class("Own", [](Hwnd, std::uint32_t, std::uintptr_t, std::intptr_t) { return 0; });
  }
  Hwnd own(std::uint32_t style, Hwnd parent = 0) {
    return sim_.create_window({0, "Own", "", style, 50, 60, 400, 300, parent});
  }
  SimDesktop sim_;
};

// 0x16CF0000 is a visible framed window with both clip bits. Attaching drops the frame bits
// (0x00CF0000) and adds WS_CHILD (0x40000000), giving 0x56000000. Detaching swaps WS_CHILD for
// WS_POPUP and drops the clip bits, giving 0x90000000. The extended style gains WS_EX_NOACTIVATE
// and WS_EX_TOOLWINDOW (0x08000080) and loses them again, so 0x100 survives.
TEST_F(StylesTest, AttachThenDetachMasks) {
  const Hwnd window = own(0x16CF0000);
  sim_.set_ex_style(window, 0x00000100);
  sim_.clear_journal();
  apply_attach_styles(sim_, window);
  EXPECT_EQ(sim_.get_style(window), 0x56000000u);
  EXPECT_EQ(sim_.get_ex_style(window), 0x08000180u);
  apply_detach_styles(sim_, window);
  EXPECT_EQ(sim_.get_style(window), 0x90000000u) << "the frame bits do not come back";
  EXPECT_EQ(sim_.get_ex_style(window), 0x00000100u);
  // Detaching writes the style twice: WS_POPUP replaces WS_CHILD first (0x96000000), then the clip
  // bits go. Flags 0x37 mean no size, no move, no z-order, no activation and frame changed, so the
  // last call makes Windows recompute the frame without moving the window.
  const std::vector<std::string> expected = {
      fmt::format("set_style {:#x} 0x56000000", window),
      fmt::format("set_ex_style {:#x} 0x08000180", window),
      fmt::format("set_window_pos {:#x} after=0x0 0,0 0x0 flags=0x37", window),
      fmt::format("set_style {:#x} 0x96000000", window),
      fmt::format("set_style {:#x} 0x90000000", window),
      fmt::format("set_ex_style {:#x} 0x00000100", window),
      fmt::format("set_window_pos {:#x} after=0x0 0,0 0x0 flags=0x37", window),
  };
  EXPECT_EQ(sim_.journal(), expected);
}

// Each row is attached and then detached on one window, so the detached columns start from the
// attached values. For 0xFFFFFFFF, attaching clears WS_POPUP and the frame bits, leaving
// 0x7F30FFFF; detaching clears WS_CHILD and both clip bits and sets WS_POPUP, giving 0xB930FFFF.
// The zero row shows the bits that are set whatever the input.
TEST_F(StylesTest, MasksKeepAndDropExactlyTheirBits) {
  struct Case {
    std::uint32_t style;
    std::uint32_t ex_style;
    std::uint32_t attached;
    std::uint32_t attached_ex;
    std::uint32_t detached;
    std::uint32_t detached_ex;
  };
  const Case cases[] = {
      // every bit set: keeps min/visible/disabled/max/scrollbars/low word, sets child and both clips
      {0xFFFFFFFF, 0xFFFFFFFF, 0x7F30FFFF, 0xFFFFFFFF, 0xB930FFFF, 0xF7FFFF7F},
      {0x00000000, 0x00000000, 0x46000000, 0x08000080, 0x80000000, 0x00000000},
      {0x94000000, 0x00080000, 0x56000000, 0x08080080, 0x90000000, 0x00080000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{:#x}", c.style));
    const Hwnd window = own(kWsPopup);
    sim_.set_style(window, c.style);
    // The topmost bit comes from the z-order call, as on Windows.
    if (c.ex_style & kWsExTopmost)
      sim_.set_window_pos(window, kHwndTopmost, 0, 0, 0, 0, kSwpNoMove | kSwpNoSize | kSwpNoActivate);
    sim_.set_ex_style(window, c.ex_style);
    apply_attach_styles(sim_, window);
    EXPECT_EQ(sim_.get_style(window), c.attached);
    EXPECT_EQ(sim_.get_ex_style(window), c.attached_ex);
    apply_detach_styles(sim_, window);
    EXPECT_EQ(sim_.get_style(window), c.detached);
    EXPECT_EQ(sim_.get_ex_style(window), c.detached_ex);
  }
}

// Given a real child window, the functions act on its parent; a top-level window is its own
// container. Passing webview must therefore change the style and rectangle of container only.
TEST_F(StylesTest, TheContainerIsTheParentOrTheWindowItself) {
  const Hwnd container = own(kWsPopup | kWsVisible);
  const Hwnd webview = own(kWsChild | kWsVisible, container);
  apply_attach_styles(sim_, webview);
  EXPECT_EQ(sim_.get_style(webview), kWsChild | kWsVisible) << "the web view itself is left alone";
  EXPECT_EQ(sim_.get_style(container), 0x56000000u);
  position_container(sim_, webview, 3840, 1080);
  EXPECT_EQ(sim_.window_rect(container), (Rect{0, 0, 3840, 1080}));

  // No native handle: nothing at all happens.
  sim_.clear_journal();
  apply_attach_styles(sim_, std::nullopt);
  position_container(sim_, std::nullopt, 1, 1);
  set_clip_region(sim_, std::nullopt, 1, 1);
  clear_clip_region(sim_, std::nullopt);
  apply_detach_styles(sim_, std::nullopt);
  EXPECT_TRUE(sim_.journal().empty());
}

TEST_F(StylesTest, DetachAfterThePlugInLetGoActsOnTheWindowItself) {
  // The window itself is handed in: attached behind the icons, then taken back
  // to the top level with WS_CHILD still set, where Windows names the desktop
  // window as its parent.
  const Hwnd window = own(0x16CF0000);
  apply_attach_styles(sim_, window);
  ASSERT_NE(sim_.set_parent(window, sim_.shell_workerw()), 0u);
  ASSERT_NE(sim_.set_parent(window, 0), 0u);
  ASSERT_EQ(sim_.get_parent(window), sim_.desktop_window());
  // The parent is now the desktop window, which must not be taken for the container even though
  // WS_CHILD is still set.
  apply_detach_styles(sim_, window);
  EXPECT_EQ(sim_.get_style(window), 0x90000000u);
  EXPECT_EQ(sim_.get_ex_style(window) & kAttachExStyleSet, 0u);
}

// The tray's legacy attach and detach as a whole: the plug-in re-parents the
// window behind the icons, and every later step must act on the window, never
// on the shell's WorkerW that became its parent.
TEST(LegacyTraySequenceTest, PlacesAndClipsTheWindowNeverTheShellsWorkerW) {
  struct Case {
    const char* name;
    sim::ShellLayout layout;
    Rect other;  // a second monitor left of or above the primary
  };
  // A negative origin moves the corner of the virtual screen away from 0,0: the left layout gives
  // -1280,0 with 3200x1080, the upper one 0,-1080 with 1920x2160. Mixing up screen and parent
  // coordinates would shift the window by that much.
  const Case cases[] = {
      {"classic, left", sim::ShellLayout::Classic, Rect{-1280, 0, 0, 1024}},
      {"classic, above", sim::ShellLayout::Classic, Rect{0, -1080, 1920, 0}},
      {"raised, left", sim::ShellLayout::Raised, Rect{-1280, 0, 0, 1024}},
      {"raised, above", sim::ShellLayout::Raised, Rect{0, -1080, 1920, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimConfig config;
    config.monitors = {{Rect{0, 0, 1920, 1080}, 96, true, true}, {c.other, 96, false, false}};
    config.shell.layout = c.layout;
    config.shell.spawned = true;
    SimDesktop sim(config);
    sim.register_window_class("Main", [](Hwnd, std::uint32_t, std::uintptr_t, std::intptr_t) { return 0; });
    const Hwnd main = sim.create_window({0, "Main", "Calyvane", 0x16CF0000, 100, 100, 800, 600, 0});
    const Hwnd worker = sim.shell_workerw();
    ASSERT_NE(worker, 0u);
    const auto worker_rect = sim.window_rect(worker);
    const std::uint32_t worker_style = sim.get_style(worker);
    const std::uint32_t worker_ex_style = sim.get_ex_style(worker);

    // Attach: the plug-in, then the styles, the placement and the clip.
    ASSERT_NE(sim.set_parent(main, worker), 0u);
    // At this point main already has WorkerW as its parent but does not have WS_CHILD yet, so
    // picking the container by parent alone would restyle the shell's window.
    apply_attach_styles(sim, main);
    const MonitorRect vs = virtual_screen_bounds(sim);
    position_container(sim, main, vs.width, vs.height);
    set_clip_region(sim, main, vs.width, vs.height);

    EXPECT_EQ(sim.window_rect(worker), worker_rect);
    EXPECT_FALSE(sim.window_region(worker));
    EXPECT_EQ(sim.get_style(worker), worker_style);
    EXPECT_EQ(sim.get_style(main) & (kWsChild | kWsPopup), kWsChild);
    // A child is placed in its parent's client coordinates, so 0,0 inside WorkerW lands wherever
    // the client origin of WorkerW is on the screen.
    const Point origin = *sim.client_to_screen(worker, Point{0, 0});
    EXPECT_EQ(sim.window_rect(main), (Rect{origin.x, origin.y, origin.x + vs.width, origin.y + vs.height}));
    EXPECT_EQ(sim.window_region(main), (Rect{0, 0, vs.width, vs.height}));

    // Detach: the clip goes, the plug-in lets go, the popup styles return.
    clear_clip_region(sim, main);
    ASSERT_NE(sim.set_parent(main, 0), 0u);
    apply_detach_styles(sim, main);
    EXPECT_FALSE(sim.window_region(main));
    EXPECT_EQ(sim.get_style(main) & (kWsChild | kWsPopup), kWsPopup);
    EXPECT_EQ(sim.window_rect(worker), worker_rect);
    EXPECT_FALSE(sim.window_region(worker));
    EXPECT_EQ(sim.get_style(worker), worker_style);
    EXPECT_EQ(sim.get_ex_style(worker), worker_ex_style);
  }
}

TEST_F(StylesTest, ClipRegionSetClearedAndFreedOnFailure) {
  const Hwnd window = own(kWsPopup | kWsVisible);
  set_clip_region(sim_, window, 1920, 1080);
  EXPECT_EQ(sim_.window_region(window), (Rect{0, 0, 1920, 1080}));
  // A zero width still sets a region, one with nothing in it. Clearing is different: it removes
  // the region, so the whole window shows again.
  set_clip_region(sim_, window, 0, 1080);
  EXPECT_EQ(sim_.window_region(window), Rect{}) << "an empty region shows nothing";
  clear_clip_region(sim_, window);
  EXPECT_FALSE(sim_.window_region(window));
  clear_clip_region(sim_, window);  // no region: only the log line
  EXPECT_FALSE(sim_.window_region(window));

  // The next single call of that name fails with the given error. Windows owns a region only after
  // the window has accepted it, so set_clip_region still holds this one and has to delete it,
  // which is the third and last journal entry.
  sim_.fail_next("set_window_region", 1, kErrorAccessDenied);
  sim_.clear_journal();
  set_clip_region(sim_, window, 10, 10);
  const auto journal = sim_.journal();
  ASSERT_EQ(journal.size(), 3u);
  EXPECT_TRUE(journal[2].starts_with("delete_region ")) << "a region the window did not take is freed";
  EXPECT_FALSE(sim_.window_region(window));

  sim_.fail_next("create_rect_region", 1, 8);
  sim_.clear_journal();
  set_clip_region(sim_, window, 10, 10);
  EXPECT_EQ(sim_.journal().size(), 1u) << "no region, nothing set";
}

// The monitors span x from -2560 to 1920 and y from -360 to 1080, hence 4480 by 1440.
// primary_monitor_bounds follows the window: it gives the left monitor for a window there, and the
// primary one for a window that lies on neither. A failed monitor query yields no value.
TEST(BoundsTest, VirtualScreenAndMonitorOfAWindow) {
  SimDesktop sim({.monitors = {{.rect = {0, 0, 1920, 1080}, .primary = true, .taskbar = true},
                               {.rect = {-2560, -360, 0, 1080}, .dpi = 120}}});
  EXPECT_EQ(virtual_screen_bounds(sim), (MonitorRect{-2560, -360, 4480, 1440}));
  const Hwnd left = sim.add_window({.rect = {-2000, 0, -100, 500}});
  EXPECT_EQ(primary_monitor_bounds(sim, left), (MonitorRect{-2560, -360, 2560, 1440}));
  const Hwnd nowhere = sim.add_window({.rect = {9000, 9000, 9100, 9100}});
  EXPECT_EQ(primary_monitor_bounds(sim, nowhere), (MonitorRect{0, 0, 1920, 1080})) << "the full rectangle, not the work area";
  sim.fail_next("monitor_info", 1, kErrorInvalidParameter);
  EXPECT_FALSE(primary_monitor_bounds(sim, left));
}

}  // namespace
}  // namespace calyvane::wallpaper
