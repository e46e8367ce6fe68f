// Finding the player's window and embedding it behind the icons, on the
// simulated Windows desktop.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <string>

#include "platform/sim/sim_desktop.hpp"
#include "services/mpv/desktop_player_windows.hpp"
#include "services/mpv/mpv_embed.hpp"

namespace calyvane::mpv {
namespace {

using namespace win;
using sim::SimDesktop;
using sim::WindowOptions;

// Runs the window search, the embedding and the target check against a SimDesktop that each test
// or case builds afresh. player_window adds a framed window under this process id; find_mpv_window
// searches by that id, and embed_mpv_window makes a window the target's child and moves it over
// the monitor. The outcome is read back from the desktop as parent, styles and rectangle, and
// failures are injected with fail_next before the call.
constexpr std::uint32_t kPlayerPid = 7777;

// Embedding has to replace the caption and popup bits and keep the layered one; the default
// rectangle is smaller than the monitor, so a resize shows.
Hwnd player_window(SimDesktop& d, const std::string& cls, Rect rect = {0, 0, 640, 360}, bool visible = true) {
  return d.add_window(WindowOptions{.class_name = cls,
                                    .pid = kPlayerPid,
                                    .style = kWsPopup | (visible ? kWsVisible : 0u) | kWsCaption,
                                    .ex_style = kWsExLayered,
                                    .rect = rect});
}

TEST(MpvEmbed, WindowSearchPrefersThePlayerClass) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, bool>> windows;  // class, visible; the first is on top
    int expected;                                       // index, -1: none
  };
  // Without a visible window of the player's class the topmost visible one wins. So {"mp",
  // "Other"} gives 0, the "mp" window itself, for being on top and not for its class.
  const std::vector<Case> cases = {
      {"mpv class behind another window", {{"GhostWindow", true}, {"mpv", true}}, 1},
      {"class prefix in any case", {{"Other", true}, {"MPVWindow", true}}, 1},
      {"only a foreign class", {{"GhostWindow", true}}, 0},
      {"two-letter class does not count", {{"mp", true}, {"Other", true}}, 0},
      {"hidden windows are skipped", {{"mpv", false}, {"Other", true}}, 1},
      {"nothing visible", {{"mpv", false}}, -1},
  };
  for (const auto& c : cases) {
    SimDesktop d;
    std::vector<Hwnd> made;
    // add_window puts each new window on top: add in reverse to get the listed order.
    for (auto it = c.windows.rbegin(); it != c.windows.rend(); ++it) made.insert(made.begin(), player_window(d, it->first, {0, 0, 10, 10}, it->second));
    // This window has the right class but id 7778; it is not in made, so picking it fails the
    // case.
    d.add_window(WindowOptions{.class_name = "mpv", .pid = kPlayerPid + 1});  // another process
    auto found = find_mpv_window(d, kPlayerPid);
    if (c.expected < 0) {
      EXPECT_FALSE(found) << c.name;
    } else {
      EXPECT_EQ(found, made[static_cast<std::size_t>(c.expected)]) << c.name;
    }
  }
}

TEST(MpvEmbed, PlayerBecomesAPlainChildOverTheTargetsMonitor) {
  SimDesktop d;
  const Hwnd target = d.shell_workerw();
  ASSERT_NE(target, 0u);
  const Hwnd w = player_window(d, "mpv");
  ASSERT_TRUE(embed_mpv_window(d, target, w));
  EXPECT_EQ(d.get_parent(w), target);
  // Whole style words are compared, so a bit left over from the framed window fails.
  EXPECT_EQ(d.get_style(w), kEmbeddedStyle);
  EXPECT_EQ(d.get_ex_style(w), kWsExLayered | kWsExToolWindow | kWsExNoActivate);
  EXPECT_EQ(d.window_rect(w), (Rect{0, 0, 1920, 1080}));
}

TEST(MpvEmbed, AFramedTargetIsNeverMovedThePlayerIsOffsetInsideIt) {
  SimDesktop d;
  // A captioned target: its client area starts 8 px right and 31 px below its corner.
  const Hwnd target = d.add_window(
      WindowOptions{.class_name = "WorkerW", .style = kWsPopup | kWsVisible | kWsCaption, .rect = {0, 0, 1920, 1080}});
  const Hwnd w = player_window(d, "mpv");
  // From here the journal holds just the calls made after the windows were set up.
  d.clear_journal();
  ASSERT_TRUE(embed_mpv_window(d, target, w));
  EXPECT_EQ(d.window_rect(target), (Rect{0, 0, 1920, 1080}));
  // The rectangle alone would miss a target that was moved and put back; the journal would show
  // it.
  for (const auto& line : d.journal()) {
    EXPECT_FALSE(line.starts_with(fmt::format("set_window_pos {:#x}", target))) << line;
  }
  // These are screen coordinates: with the client area starting at (8, 31), the child has to sit
  // at (-8, -31) inside its parent to reach (0, 0).
  EXPECT_EQ(d.window_rect(w), (Rect{0, 0, 1920, 1080}));
}

TEST(MpvEmbed, MisplacementToleranceAndFailures) {
  struct Case {
    const char* name;
    std::int32_t left;  // where the player stays when it cannot be moved
    std::string fail_op;
    std::string expected_error;  // empty: success
  };
  // Placement is judged by where the window ends up and not by the failed call: left 16 gives dx =
  // 16 and passes, 17 is over the limit. Error 5 is the kErrorAccessDenied injected below.
  const std::vector<Case> cases = {
      {"16 px off is accepted", 16, "set_window_pos", ""},
      {"17 px off fails", 17, "set_window_pos",
       "MPV embed grossly mispositioned: expected (0, 0), got (17, 0) (dx=17, dy=0)"},
      {"re-parenting refused", 0, "set_parent", "SetParent failed: 5"},
      {"style write refused", 0, "set_style", "SetWindowLongPtrA failed: 5"},
      {"extended style write refused", 0, "set_ex_style", "SetWindowLongPtrA failed: 5"},
  };
  for (const auto& c : cases) {
    SimDesktop d;
    const Hwnd w = player_window(d, "mpv", {c.left, 0, c.left + 640, 360});
    // Refusing two calls in a row means that a single repeat does not rescue the case.
    d.fail_next(c.fail_op, 2, kErrorAccessDenied);
    auto r = embed_mpv_window(d, d.shell_workerw(), w);
    if (c.expected_error.empty()) {
      EXPECT_TRUE(r) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().text(), c.expected_error) << c.name;
    }
  }
}

TEST(MpvEmbed, OnlyTheShellsDesktopWindowsAreAcceptedAsTargets) {
  SimDesktop d;
  std::atomic<Hwnd> cached{0};
  // The lookup is given a pointer to cached, which is declared first and so outlives windows.
  DesktopPlayerWindows windows(wallpaper::EmbedLookup{.desktop = d, .clock = d.clock(), .cached = &cached});
  EXPECT_TRUE(windows.is_desktop_target(d.shell_workerw()));
  EXPECT_TRUE(windows.is_desktop_target(d.progman()));
  EXPECT_FALSE(windows.is_desktop_target(d.add_app_window(sim::AppKind::Normal)));
  EXPECT_FALSE(windows.is_desktop_target(d.taskbar()));
  EXPECT_FALSE(windows.is_desktop_target(0xDEAD));
  EXPECT_EQ(*windows.default_target(), std::optional<Hwnd>(d.shell_workerw()));
}

}  // namespace
}  // namespace calyvane::mpv
