// Fullscreen detection against the simulated desktop, and the hold.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "platform/sim/sim_desktop.hpp"
#include "desktop/fullscreen_detect.hpp"
#include "desktop/fullscreen_hold.hpp"

namespace calyvane::wallpaper {
namespace {

using namespace win;
using sim::AppKind;
using sim::MonitorSpec;
using sim::SimConfig;
using sim::SimDesktop;

// The right and bottom edges are exclusive, so the two monitors meet at x = 1920 without sharing a
// pixel.
constexpr Rect kLeft{0, 0, 1920, 1080};
constexpr Rect kRight{1920, 0, 3840, 1080};
constexpr std::uint32_t kPlayerPid = 7777;

// The taskbar flag changes the expected answer: a maximised window beside a taskbar is
// ForegroundCovers, while on a monitor without one it fills the whole rectangle and is a
// FullscreenApp.
SimConfig one_monitor(bool taskbar = true) { return {.monitors = {{.rect = kLeft, .primary = true, .taskbar = taskbar}}}; }
// The primary with a taskbar on the left, a second monitor without one on the right.
SimConfig two_monitors() {
  return {.monitors = {{.rect = kLeft, .primary = true, .taskbar = true}, {.rect = kRight}}};
}

// Class and title both matter to the detection: a "Main" window titled "Calyvane" is ignored when
// it fills the monitor, whereas one titled "Settings" counts as covering the desktop. The window
// class has to be registered before the window is created.
Hwnd own_window(SimDesktop& sim, const char* cls, const char* title, Rect r) {
  sim.register_window_class(cls, [](Hwnd, std::uint32_t, std::uintptr_t, std::intptr_t) { return 0; });
  return sim.create_window({0, cls, title, kWsPopup | kWsVisible, r.left, r.top, r.width(), r.height(), 0});
}

// One row of the table. setup runs on a desktop with no foreground window; an empty scope asks
// about the whole desktop, a rectangle asks about that part alone.
struct Scenario {
  const char* name;
  SimConfig config;
  std::function<void(SimDesktop&)> setup;
  std::optional<Rect> scope;
  FullscreenAnswer expected;
};

TEST(FullscreenDetectTest, Scenarios) {
  const FullscreenAnswer none{};
  const FullscreenAnswer d3d{true, FullscreenKind::D3DFullscreen};
  const FullscreenAnswer app{true, FullscreenKind::FullscreenApp};
  const FullscreenAnswer fg_covers{true, FullscreenKind::ForegroundCovers};
  const FullscreenAnswer covered{true, FullscreenKind::DesktopCovered};
  // Order matters among the answers: the desktop in front beats a game, and exclusive Direct3D
  // counts even for a scope on another monitor. The 5 % is a share of the touched monitor, not of
  // the scope: a scope ending at 2016 reaches 96 of its 1920 pixels, exactly 5 %, while one ending
  // at 2015 reaches 95 and stays below.
  const Scenario scenarios[] = {
      {"empty desktop", one_monitor(), [](SimDesktop&) {}, {}, none},
      {"desktop in front despite a game and covering windows", two_monitors(),
       [](SimDesktop& s) {
         s.add_app_window(AppKind::ExclusiveD3d, 1);
         s.add_app_window(AppKind::BorderlessFullscreen, 0);
         // Comes last, so that the desktop is in front whatever the two windows before it did to
         // the foreground.
         s.set_foreground(s.progman());
       },
       {}, none},
      {"the wallpaper WorkerW in front", one_monitor(),
       [](SimDesktop& s) {
         s.add_app_window(AppKind::BorderlessFullscreen);
         s.set_foreground(s.shell_workerw());
       },
       {}, none},
      {"exclusive Direct3D", one_monitor(), [](SimDesktop& s) { s.add_app_window(AppKind::ExclusiveD3d); }, {}, d3d},
      {"exclusive Direct3D minimised", one_monitor(),
       [](SimDesktop& s) { s.show_window(s.add_app_window(AppKind::ExclusiveD3d), kSwMinimize); }, {}, none},
      {"exclusive Direct3D elsewhere still counts for a scope", two_monitors(),
       [](SimDesktop& s) { s.add_app_window(AppKind::ExclusiveD3d, 1); }, kLeft, d3d},
      {"borderless fullscreen", one_monitor(),
       [](SimDesktop& s) { s.add_app_window(AppKind::BorderlessFullscreen); }, {}, app},
      {"maximised beside the taskbar", one_monitor(), [](SimDesktop& s) { s.add_app_window(AppKind::Maximized); },
       {}, fg_covers},
      {"maximised while the other monitor shows the desktop", two_monitors(),
       [](SimDesktop& s) { s.add_app_window(AppKind::Maximized, 0); }, {}, none},
      {"maximised on a monitor without a taskbar", one_monitor(false),
       [](SimDesktop& s) { s.add_app_window(AppKind::Maximized); }, {}, app},
      {"two windows side by side", one_monitor(),
       [](SimDesktop& s) {
         // Neither half covers the monitor alone, so the answer has to come from adding up the
         // windows: DesktopCovered, not ForegroundCovers.
         s.add_window({.rect = {0, 0, 960, 1080}});
         s.add_window({.rect = {960, 0, 1920, 1080}});
         s.add_app_window(AppKind::Normal);
       },
       {}, covered},
      {"the taskbar alone does not cover", one_monitor(),
       [](SimDesktop& s) { s.add_app_window(AppKind::Normal); }, {}, none},
      {"cloaked", one_monitor(), [](SimDesktop& s) { s.add_app_window(AppKind::Cloaked); }, {}, none},
      {"minimised", one_monitor(), [](SimDesktop& s) { s.add_app_window(AppKind::Minimized); }, {}, none},
      {"transparent", one_monitor(), [](SimDesktop& s) { s.add_app_window(AppKind::Transparent); }, {}, none},
      {"hidden", one_monitor(), [](SimDesktop& s) { s.add_window({.style = kWsPopup, .rect = kLeft}); }, {}, none},
      {"own main window", one_monitor(), [](SimDesktop& s) { own_window(s, "Main", "Calyvane", kLeft); }, {}, none},
      {"own settings popup covers", one_monitor(),
       [](SimDesktop& s) { s.set_foreground(own_window(s, "Main", "Settings", kLeft)); }, {}, covered},
      {"wallpaper host window", one_monitor(),
       [](SimDesktop& s) { own_window(s, "CalyvaneWallpaperHost", "Calyvane Wallpaper Host", kLeft); }, {}, none},
      {"player window in front", one_monitor(),
       [](SimDesktop& s) { s.add_app_window(AppKind::BorderlessFullscreen, 0, kPlayerPid); }, {}, none},
      {"scope on the covered monitor", two_monitors(),
       [](SimDesktop& s) { s.add_app_window(AppKind::BorderlessFullscreen, 1); }, kRight, app},
      {"scope on the other monitor", two_monitors(),
       [](SimDesktop& s) { s.add_app_window(AppKind::BorderlessFullscreen, 1); }, kLeft, none},
      {"scope touching the covered monitor by under 5 %", two_monitors(),
       [](SimDesktop& s) { s.add_app_window(AppKind::BorderlessFullscreen, 1); }, Rect{0, 0, 2015, 1080}, none},
      {"scope touching the covered monitor by exactly 5 %", two_monitors(),
       [](SimDesktop& s) { s.add_app_window(AppKind::BorderlessFullscreen, 1); }, Rect{0, 0, 2016, 1080}, app},
      {"scope inside a covered part of the monitor", one_monitor(),
       [](SimDesktop& s) {
         // Half of the monitor but all of the scope, so coverage is measured within the scope.
         s.add_window({.rect = {0, 0, 960, 1080}});
         // With nothing in front, the answer can rest on the covered area alone.
         s.set_foreground(0);
       },
       Rect{0, 0, 960, 1080}, covered},
      {"shell state unreadable", one_monitor(),
       [](SimDesktop& s) {
         // One failed query must not end the detection: the window checks still run and find the
         // borderless window.
         s.fail_next("query_user_notification_state", 1, 0x80004005);
         s.add_app_window(AppKind::BorderlessFullscreen);
       },
       {}, app},
      {"548 of 576 points covered", one_monitor(false),
       [](SimDesktop& s) {
         // The figures fit a grid with 60-pixel steps, 32 columns by 18 rows, or 576 points. Here
         // 30 columns give 540 points and 480 / 60 = 8 more make 548, which is 95.1 %.
         s.add_window({.rect = {0, 0, 1800, 1080}});   // 30 columns
         s.add_window({.rect = {1800, 0, 1860, 480}});  // 8 points of column 31
       },
       {}, covered},
      {"547 of 576 points covered", one_monitor(false),
       [](SimDesktop& s) {
         s.add_window({.rect = {0, 0, 1800, 1080}});
         // 540 + 7 = 547 points are 94.97 %, so the limit lies between the two cases, where 95 %
         // of 576 is 547.2.
         s.add_window({.rect = {1800, 0, 1860, 420}});  // 7 points
       },
       {}, none},
  };
  for (const auto& sc : scenarios) {
    SCOPED_TRACE(sc.name);
    SimDesktop sim(sc.config);
    // Clears whatever the new desktop has in front, so that a scenario depends on its own setup
    // alone.
    sim.set_foreground(0);
    sc.setup(sim);
    // Calls made during setup are dropped, which leaves the journal check at the end with those of
    // the detection.
    sim.clear_journal();
    // Passing the player's process id excludes its windows. The streamed text is evaluated only
    // when the check fails, so the detection normally runs once per scenario.
    EXPECT_EQ(detect_fullscreen(sim, sc.scope, kPlayerPid), sc.expected)
        << "got " << fullscreen_kind_name(detect_fullscreen(sim, sc.scope, kPlayerPid).kind);
    // Titles of own windows are read without WM_GETTEXT, which would wait on
    // the window's thread.
    for (const auto& line : sim.journal()) EXPECT_FALSE(line.starts_with("send_message")) << line;
  }
}

TEST(FullscreenDetectTest, PlayerWindowsCountWhenNoPlayerRuns) {
  SimDesktop sim;
  sim.add_app_window(AppKind::BorderlessFullscreen, 0, kPlayerPid);
  // Process id 0 stands for no player, so the same window that the table ignores now counts as a
  // fullscreen application.
  EXPECT_EQ(detect_fullscreen(sim, std::nullopt, 0), (FullscreenAnswer{true, FullscreenKind::FullscreenApp}));
}

TEST(FullscreenDetectTest, KindTextsAndNames) {
  const std::pair<FullscreenKind, const char*> texts[] = {
      {FullscreenKind::None, "none"},
      {FullscreenKind::D3DFullscreen, "d3_d_fullscreen"},
      {FullscreenKind::FullscreenApp, "fullscreen_app"},
      {FullscreenKind::ForegroundCovers, "foreground_covers"},
      {FullscreenKind::DesktopCovered, "desktop_covered"},
  };
  // The JSON text splits D3D into d3_d, while fullscreen_kind_name keeps the spelling of the
  // enumerator; the two forms are not interchangeable.
  for (const auto& [kind, text] : texts) EXPECT_EQ(nlohmann::json(kind), text);
  EXPECT_EQ(fullscreen_kind_name(FullscreenKind::FullscreenApp), "FullscreenApp");
  EXPECT_EQ(fullscreen_kind_name(FullscreenKind::D3DFullscreen), "D3DFullscreen");
}

// The hold bridges short gaps in the detection: a find takes effect at once, whereas the release
// needs as many misses in a row as the constructor was given.
TEST(FullscreenHoldTest, MissesReleaseOnlyInARow) {
  FullscreenHold hold(2);
  EXPECT_FALSE(hold.update(false)) << "nothing held yet";
  EXPECT_TRUE(hold.update(true));
  EXPECT_TRUE(hold.update(false));
  EXPECT_EQ(hold.misses, 1);
  EXPECT_TRUE(hold.update(true)) << "a find resets the misses";
  EXPECT_EQ(hold.misses, 0);
  // Counting starts again after the find, so this is the first of two misses and the next one
  // releases.
  EXPECT_TRUE(hold.update(false));
  EXPECT_FALSE(hold.update(false));
  EXPECT_FALSE(hold.held);
  // The release also clears the counter, so a later hold starts with its full allowance.
  EXPECT_EQ(hold.misses, 0);
  EXPECT_FALSE(hold.update(false));

  FullscreenHold five(5);
  five.update(true);
  // With a limit of 5, four misses keep the hold and the fifth one ends it.
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(five.update(false)) << i;
  EXPECT_FALSE(five.update(false));
}

}  // namespace
}  // namespace calyvane::wallpaper
