// The timers' decisions on a virtual clock: settings pushes, the pause
// check and the frame watchdog's phases.
#include <gtest/gtest.h>

#include <algorithm>

#include "wallpaper/host/host_exit.hpp"
#include "wallpaper/host/host_fakes.hpp"

namespace calyvane::wallpaper {
namespace {

namespace fs = std::filesystem;
using host_testing::has_line;
using host_testing::SessionRig;
using namespace std::chrono_literals;

void touch(const fs::path& p, int seconds) {
  fs::last_write_time(p, fs::file_time_type::clock::now() + std::chrono::seconds(seconds));
}

TEST(HostTimersTest, SettingsArePushedOnForcedTicksAndChangesOnly) {
  SessionRig rig;
  rig.write_settings(R"({"scene":{"seed":"abc","parallax":false},"youtubeApiKey":"secret","video":{"volume":3}})");
  rig.start();
  auto& s = *rig.session;
  for (int i = 0; i < 15; ++i) s.settings_tick();
  auto posts = rig.page.take();
  ASSERT_EQ(posts.size(), 15u);
  // The page gets its scene and nothing else of the file.
  EXPECT_EQ(posts[0], R"({"scene":{"parallax":false,"seed":"abc"}})");
  EXPECT_FALSE(s.parallax_on());
  s.settings_tick();
  EXPECT_TRUE(rig.page.posts.empty());

  rig.write_settings(R"({"scene":{"seed":"def"}})");
  touch(rig.settings(), 5);
  s.settings_tick();
  EXPECT_EQ(rig.page.take(), std::vector<std::string>{R"({"scene":{"seed":"def"}})"});
  EXPECT_TRUE(s.parallax_on());
  EXPECT_TRUE(has_line(rig.lines(), "settings pushed to wallpaper (store change)"));

  // Unparsable text changes nothing and is retried; a boot forces 15 more.
  rig.write_settings("{broken");
  touch(rig.settings(), 10);
  s.settings_tick();
  s.settings_tick();
  EXPECT_TRUE(rig.page.posts.empty());
  rig.write_settings(R"([1])");
  s.settings_tick();
  EXPECT_EQ(rig.page.take(), std::vector<std::string>{R"({})"});
  s.on_page_message("__calyvane:booting");
  for (int i = 0; i < 20; ++i) s.settings_tick();
  EXPECT_EQ(rig.page.take().size(), 15u);

  // A vanished file is retried silently.
  fs::remove(rig.settings());
  s.settings_tick();
  EXPECT_TRUE(rig.page.posts.empty());
}

TEST(HostTimersTest, WithoutSettingsNothingIsPostedAndParallaxStaysOff) {
  SessionRig rig;
  rig.start({0, 0, 1920, 1080}, /*with_settings=*/false);
  for (int i = 0; i < 20; ++i) rig.session->settings_tick();
  EXPECT_TRUE(rig.page.posts.empty());
  EXPECT_FALSE(rig.session->parallax_on());
  EXPECT_FALSE(has_line(rig.lines(), "settings watch armed"));
}

TEST(HostTimersTest, PauseFollowsCoverHoldDisplayAndPolicy) {
  SessionRig rig;
  rig.write_settings(R"({"scene":{"pausePolicy":"Keep"}})");
  rig.start();
  auto& s = *rig.session;
  s.settings_tick();
  rig.page.take();
  rig.desktop.cover = {true, FullscreenKind::FullscreenApp};
  s.update_pause_state();
  EXPECT_EQ(rig.page.take(), std::vector<std::string>{"__calyvane:pause"});
  EXPECT_EQ(rig.desktop.throttles, (std::vector<std::pair<std::uint32_t, bool>>{{777, true}}));
  // The cover flickers away for two polls: still paused; the third releases.
  rig.desktop.cover = {};
  s.update_pause_state();
  s.update_pause_state();
  EXPECT_TRUE(s.paused());
  s.update_pause_state();
  EXPECT_EQ(rig.page.take(), std::vector<std::string>{"__calyvane:resume"});

  // The display going off pauses and hides; coming back resumes and shows.
  s.set_monitor_off(true);
  s.update_pause_state();
  EXPECT_EQ(rig.page.take(), std::vector<std::string>{"__calyvane:pause"});
  EXPECT_EQ(rig.page.visibility, std::vector<bool>{false});
  s.set_monitor_off(false);
  s.update_pause_state();
  EXPECT_EQ(rig.page.take(), std::vector<std::string>{"__calyvane:resume"});
  EXPECT_EQ(rig.page.visibility, (std::vector<bool>{false, true}));

  // A boot re-sends the decision and says so.
  s.on_page_message("__calyvane:booting");
  s.update_pause_state();
  EXPECT_EQ(rig.page.take(), std::vector<std::string>{"__calyvane:resume"});
  EXPECT_TRUE(has_line(rig.lines(), "fs-diag: pause=false is_fs=false raw=false type=None cover_pauses=true "
                                    "display_off=false locked=false reapply=true fg=0x1234 fg_class=Game"));

  // "keep" (exactly) leaves covering windows alone; the user's pause wins.
  rig.write_settings(R"({"scene":{"pausePolicy":"keep"}})");
  touch(rig.settings(), 5);
  s.settings_tick();
  rig.desktop.cover = {true, FullscreenKind::FullscreenApp};
  s.update_pause_state();
  EXPECT_FALSE(s.paused());
  rig.write_settings(R"({"scene":{"pausePolicy":"keep","userPaused":true}})");
  touch(rig.settings(), 10);
  s.settings_tick();
  s.update_pause_state();
  EXPECT_TRUE(s.paused());
}

TEST(HostTimersTest, WatchdogIsInertThenReloadsOnceThenEnds) {
  SessionRig rig;
  rig.start();
  auto& s = *rig.session;
  // No heartbeat ever: never reloaded.
  for (int i = 0; i < 100; ++i) {
    rig.clock.advance(2s);
    s.check_heartbeat();
  }
  EXPECT_EQ(rig.page.reloads, 0);

  s.on_page_message("__calyvane:alive:1");
  s.check_heartbeat();
  EXPECT_TRUE(has_line(rig.lines(), "frame watchdog ARMED (first page signal received)"));
  rig.clock.advance(29s);
  s.check_heartbeat();
  EXPECT_EQ(rig.page.reloads, 0);
  rig.clock.advance(1s);
  s.check_heartbeat();
  EXPECT_EQ(rig.page.reloads, 1);
  EXPECT_TRUE(has_line(rig.lines(), "frame watchdog: no page heartbeat for 30s — reloading the wallpaper page"));

  // The reloaded page announces its boot: 120 s to its first frame.
  s.on_page_message("__calyvane:booting");
  rig.clock.advance(2s);
  s.check_heartbeat();
  s.on_page_message("__calyvane:booting");  // a second boot does not extend the window
  rig.clock.advance(2s);
  s.check_heartbeat();
  EXPECT_TRUE(has_line(rig.lines(), "frame watchdog: page reports boot — 120s to the first frame (window already "
                                    "open; deadline NOT extended)"));
  rig.clock.advance(115s);
  s.check_heartbeat();
  EXPECT_TRUE(rig.desktop.exits.empty());
  rig.clock.advance(5s);
  s.check_heartbeat();
  EXPECT_EQ(rig.desktop.exits, std::vector<int>{kHostExitSetupFailed});
  EXPECT_TRUE(has_line(rig.lines(), "FATAL: page still silent 120s after the watchdog reload (dead picture, live "
                                    "process); exiting 3762 so the supervisor respawns"));
}

TEST(HostTimersTest, WatchdogSleepsWhilePausedAndABeatRearmsIt) {
  SessionRig rig;
  rig.start();
  auto& s = *rig.session;
  s.on_page_message("__calyvane:alive:1");
  s.check_heartbeat();
  rig.desktop.cover = {true, FullscreenKind::FullscreenApp};
  s.update_pause_state();
  for (int i = 0; i < 300; ++i) {
    rig.clock.advance(2s);
    s.check_heartbeat();
  }
  EXPECT_EQ(rig.page.reloads, 0);
  rig.desktop.cover = {};
  for (int i = 0; i < 3; ++i) s.update_pause_state();
  ASSERT_FALSE(s.paused());
  rig.clock.advance(28s);
  s.check_heartbeat();
  EXPECT_EQ(rig.page.reloads, 0);
  rig.clock.advance(4s);
  s.check_heartbeat();
  EXPECT_EQ(rig.page.reloads, 1);
  // A beat after the reload returns to the armed phase: no exit later on.
  s.on_page_message("__calyvane:alive:2");
  s.check_heartbeat();
  rig.clock.advance(29s);
  s.check_heartbeat();
  EXPECT_TRUE(rig.desktop.exits.empty());
}

// A page's messages, each at a whole second of a virtual run.
struct PageEvent {
  int at;
  std::string message;
};

// Plays the messages on the virtual clock: the watchdog checks every 2 s (at
// odd seconds), after the messages of that second have arrived.
void play(SessionRig& rig, const std::vector<PageEvent>& script, int seconds) {
  auto next = script.begin();
  for (int t = 0; t <= seconds; ++t) {
    for (; next != script.end() && next->at == t; ++next) rig.session->on_page_message(next->message);
    if (t % 2 == 1) rig.session->check_heartbeat();
    rig.clock.advance(1s);
  }
}

// Frames every `every` seconds from `from` to `to`, the beats numbered on from `*n`.
void frames(std::vector<PageEvent>& script, int from, int to, int every, int& n) {
  for (int t = from; t <= to; t += every) script.push_back({t, "__calyvane:alive:" + std::to_string(++n)});
}

TEST(HostTimersTest, ASlowButLivePageIsNeverReloaded) {
  struct Case {
    const char* name;
    std::vector<PageEvent> script;
  };
  std::vector<Case> cases;
  {
    // Frames every few seconds for ten minutes.
    Case c{"a frame every 4 s", {{0, "__calyvane:booting"}}};
    int n = 0;
    frames(c.script, 40, 640, 4, n);
    cases.push_back(std::move(c));
  }
  {
    Case c{"a frame every 28 s", {{0, "__calyvane:booting"}}};
    int n = 0;
    frames(c.script, 40, 640, 28, n);
    cases.push_back(std::move(c));
  }
  {
    // A new seed reloads the page straight after a drawn frame: the old
    // page's last beat and the new page's boot reach the host within one
    // check; the new page then warms up for 110 s before its first frame.
    Case c{"a reload of its own, last beat and boot in one check", {{0, "__calyvane:booting"}}};
    int n = 0;
    frames(c.script, 40, 100, 3, n);
    c.script.push_back({100, "__calyvane:booting"});
    frames(c.script, 210, 400, 3, n);
    cases.push_back(std::move(c));
  }
  {
    Case c{"a reload of its own, boot in the next check", {{0, "__calyvane:booting"}}};
    int n = 0;
    frames(c.script, 40, 100, 3, n);
    c.script.push_back({102, "__calyvane:booting"});
    frames(c.script, 212, 400, 3, n);
    cases.push_back(std::move(c));
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SessionRig rig;
    rig.start();
    play(rig, c.script, c.script.back().at + 20);
    EXPECT_EQ(rig.page.reloads, 0);
    EXPECT_TRUE(rig.desktop.exits.empty());
  }
}

TEST(HostTimersTest, AfterTheWatchdogsReloadTheReplacedPagesLastBeatLeavesTheNewPageItsBootWindow) {
  // The page hung in one long frame; the watchdog reloads it. The frame ends,
  // its beat goes out, and the reload then boots the new page, both within
  // one check: the new page has the boot window to its first frame.
  SessionRig rig;
  rig.start();
  std::vector<PageEvent> script{{0, "__calyvane:booting"}, {40, "__calyvane:alive:1"}, {44, "__calyvane:alive:2"},
                                {80, "__calyvane:alive:3"}, {80, "__calyvane:booting"}, {180, "__calyvane:alive:4"},
                                {184, "__calyvane:alive:5"}};
  play(rig, script, 190);
  EXPECT_EQ(rig.page.reloads, 1);
  EXPECT_TRUE(has_line(rig.lines(), "frame watchdog: page reports boot — 120s to the first frame"));
  EXPECT_TRUE(rig.desktop.exits.empty());
}

TEST(HostTimersTest, AReloadWhoseBootIsNotYetAnnouncedHasTheBootWindow) {
  // One frame outlasts the silence limit and the reload waits behind it: no
  // boot is announced for a while. The host ends only after the boot window.
  SessionRig rig;
  rig.start();
  play(rig, {{0, "__calyvane:booting"}, {40, "__calyvane:alive:1"}}, 71);
  EXPECT_EQ(rig.page.reloads, 1);
  play(rig, {}, 100);
  EXPECT_TRUE(rig.desktop.exits.empty());
  play(rig, {}, 30);
  ASSERT_FALSE(rig.desktop.exits.empty());
  EXPECT_EQ(rig.desktop.exits.front(), kHostExitSetupFailed);
  EXPECT_TRUE(has_line(rig.lines(), "FATAL: page still silent 120s after the watchdog reload (dead picture, live "
                                    "process); exiting 3762 so the supervisor respawns"));
}

TEST(HostTimersTest, TimerTableAndTheirSlowdowns) {
  SessionRig rig;
  rig.options.ttl_secs = 60;
  rig.start();
  auto& s = *rig.session;
  s.start_timers();
  EXPECT_EQ(rig.desktop.timers, (std::map<int, std::uint32_t>{
                                    {1, 60000}, {2, 5000}, {3, 3000}, {4, 1000}, {5, 300}, {6, 300}, {7, 16}, {8, 2000}}));
  EXPECT_TRUE(has_line(rig.lines(), "entering message loop (TTL ≈60s)"));
  for (int i = 0; i < 10; ++i) s.on_timer(kTimerTame);
  EXPECT_EQ(rig.desktop.timers[kTimerTame], 5000u);
  for (int i = 0; i < 13; ++i) s.on_timer(kTimerDiagDump);
  EXPECT_TRUE(rig.desktop.timers.contains(kTimerDiagDump));
  s.on_timer(kTimerDiagDump);
  EXPECT_FALSE(rig.desktop.timers.contains(kTimerDiagDump));
  s.on_timer(kTimerTtl);
  EXPECT_TRUE(rig.desktop.quit_called);
}

}  // namespace
}  // namespace calyvane::wallpaper
