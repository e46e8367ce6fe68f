// Unloading the wallpaper hosts behind freeze frames for a fullscreen
// application, on the simulated desktop with a virtual clock: a recording
// host launcher, a fake page that writes "frame<key>.png" for every live host
// once the frame request reaches it, and a scripted covering application.
#include "wallpaper/freeze_unload.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "platform/sim/sim_desktop.hpp"
#include "platform/sim/virtual_clock.hpp"
#include "services/fullscreen_monitor.hpp"
#include "settings/store_helpers.hpp"
#include "support/log_capture.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace calyvane::wallpaper {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;
namespace fs = std::filesystem;

// Shared between the launcher's record and the process handle it hands out, so a kill through the
// handle is visible to the test and the record outlives the handle.
struct Host {
  std::string rect;  // "x,y,w,h" of its area
  bool killed = false;
};

class Launcher final : public HostLauncher {
 public:
  // Killed hosts stay in the list, so its size counts the spawns of the whole test, while alive()
  // gives just the hosts still running.
  std::vector<std::shared_ptr<Host>> started;
  std::vector<std::shared_ptr<Host>> alive() const {
    std::vector<std::shared_ptr<Host>> out;
    for (const auto& h : started)
      if (!h->killed) out.push_back(h);
    return out;
  }
  // Starts no real process: it keeps the area text from the arguments, which later names the
  // host's frame file, and ignores the executable path. The pid is taken after the push, so the
  // first host gets 101.
  std::expected<std::unique_ptr<HostProcess>, std::string> spawn(const std::filesystem::path&,
                                                                 const std::vector<std::string>& args) override {
    auto h = std::make_shared<Host>();
    // The switch is seven characters long, so "--rect=0,0,1920,1080" leaves "0,0,1920,1080".
    // Without the switch the area stays empty.
    for (const auto& a : args)
      if (a.starts_with("--rect=")) h->rect = a.substr(7);
    started.push_back(h);
    return std::make_unique<Process>(h, static_cast<std::uint32_t>(100 + started.size()));
  }

 private:
  struct Process final : HostProcess {
    Process(std::shared_ptr<Host> h, std::uint32_t pid) : h(std::move(h)), id(pid) {}
    std::uint32_t pid() const override { return id; }
    bool ended() override { return h->killed; }
    void kill() override { h->killed = true; }
    // Succeeds at once and leaves the virtual clock alone, so waiting for a killed host adds
    // nothing to the times measured by the tests.
    bool wait(std::chrono::milliseconds) override { return true; }
    std::shared_ptr<Host> h;
    std::uint32_t id;
  };
};

class FreezeUnloadTest : public ::testing::TestWithParam<std::string> {
 protected:
  // The freeze folder has to exist before any test runs, because the fake page writes through an
  // ofstream, which creates files but no folders.
  FreezeUnloadTest() : data_("CALYVANE_DATA_DIR", dir_.path().string()) {
    fs::create_directories(dir_.path() / "appdata");
    fs::create_directories(dir_.path() / "res" / "dist");
    fs::create_directories(freeze_dir());
    std::ofstream(dir_.path() / "res" / "dist" / "wallpaper.html") << "<!doctype html>";
  }

  // The monitor mode is stored before the hosts start, since it decides whether one host spans
  // both monitors or each monitor gets its own.
  void SetUp() override {
    sim::SimConfig config;
    // Areas are given as corners: the second monitor runs from x 1920 to 3200, so it is 1280 wide
    // and 1024 high. These sizes come back in the expected frame names.
    config.monitors = {{{0, 0, 1920, 1080}, 96, true}, {{1920, 0, 3200, 1024}, 96, false}};
    desk_ = std::make_shared<sim::SimDesktop>(config);
    desk_->set_monitor_wallpaper(desk_->monitor_handles()[0], "/home/ada/lake.jpg");
    desk_->set_monitor_wallpaper(desk_->monitor_handles()[1], "/home/ada/hill.jpg");
    ASSERT_TRUE(store_set_and_save("wallpaperMonitorMode", GetParam()));
    SupervisorEnv env;
    env.displays = make_win_host_displays(*desk_);
    env.launcher = launcher_;
    env.clock = &clock_;
    env.unix_nanos = [] { return std::uint64_t{42}; };
    env.executable = [] { return fs::path("/opt/calyvane/calyvane"); };
    env.resource_dir = [this] { return dir_.path() / "res"; };
    hosts_ = std::make_unique<WallpaperHost>(std::move(env));
    hosts_->start_hosts();
    wallpapers_ = std::make_unique<MonitorWallpapers>(desk_, desk_, [] { return open_settings_store(); });
    // Saved while the user's own pictures are on the desktop. Saving after a frame was placed
    // would record the frame as the picture to restore.
    ASSERT_TRUE(wallpapers_->save());
  }

  fs::path freeze_dir() const { return dir_.path() / "local" / "freeze"; }
  // Holds a plain pointer to wallpapers_, so it is usable only after SetUp has created that object
  // and while the fixture lives.
  FreezeFrames frames() { return {wallpapers_.get(), [] { return open_settings_store(); }, freeze_dir()}; }

  // The page of every live host writes its frame `after` the request, the
  // way a page answers the changed "freezeFrame" through its settings watch.
  void page_answers_after(Clock::Duration after) {
    // The live hosts are looked up when the callback fires, not when it is scheduled, so a host
    // killed in between writes no frame.
    clock_.schedule(after, [this] {
      for (const auto& h : launcher_->alive()) {
        // Commas become underscores: the area "1920,0,1280,1024" gives
        // "frame1920_0_1280_1024.png".
        std::string key = h->rect;
        for (char& c : key)
          if (c == ',') c = '_';
        std::ofstream(freeze_dir() / ("frame" + key + ".png")) << "\x89PNG";
      }
    });
  }

  // Asks for the frame first, then runs the freeze and the unload to the end on the calling
  // thread. Answers and departures must be scheduled before this call, as they fire while the
  // virtual clock moves inside it.
  void run(const std::string& policy) {
    request_freeze_frame(frames());
    // The covering application is read through a callback, so a covering_ reset by a scheduled
    // event is noticed at the next look.
    FreezeUnloadEnv env{frames(), [this] { return covering_; }, &clock_,
                        [this] { unload_hosts_for_fullscreen(*hosts_, nullptr); }};
    freeze_and_unload(env, policy);
  }
  // A missing key counts as not frozen, so this also works before any frame has been placed.
  bool frozen() {
    auto v = open_settings_store().value()->get(kFreezeFrameActiveKey);
    return v && *v == true;
  }
  std::string wallpaper(int i) { return desk_->monitor_wallpaper(desk_->monitor_handles()[i]); }

  // Declaration order matters: data_ takes its value from dir_, and hosts_ is given a raw pointer
  // to clock_. Members are destroyed in reverse, so the hosts go before the clock and the folder
  // goes last.
  testing::TempDir dir_;
  testing::ScopedEnv data_;
  sim::VirtualClock clock_;
  std::shared_ptr<sim::SimDesktop> desk_;
  std::shared_ptr<Launcher> launcher_ = std::make_shared<Launcher>();
  std::unique_ptr<WallpaperHost> hosts_;
  std::unique_ptr<MonitorWallpapers> wallpapers_;
  // Empty means that nothing covers the desktop. Tests start covered and reset it to let the
  // application leave.
  std::optional<FullscreenKind> covering_ = FullscreenKind::FullscreenApp;
};

TEST_P(FreezeUnloadTest, FramesGoOnTheDesktopHostsUnloadAndComeBackWithTheUserWallpapers) {
  const bool span = GetParam() == "span";
  ASSERT_EQ(launcher_->alive().size(), span ? 1u : 2u);
  // Six seconds is inside the 8 s or more that a run without any frame takes, so the frame arrives
  // in time to be placed.
  page_answers_after(6s);
  LogCapture log;
  run("always");
  EXPECT_TRUE(launcher_->alive().empty());
  EXPECT_TRUE(hosts_->snapshot().unloaded);
  EXPECT_TRUE(frozen());
  if (span) {
    // One frame serves both monitors: its width is 1920 + 1280 = 3200 and its height the larger of
    // 1080 and 1024. The span position stretches it over the whole desktop.
    EXPECT_EQ(fs::path(wallpaper(0)).filename(), "frame0_0_3200_1080.png");
    EXPECT_EQ(wallpaper(1), wallpaper(0));
    EXPECT_EQ(desk_->desktop_wallpaper_position(), win::kDwposSpan);
  } else {
    EXPECT_EQ(fs::path(wallpaper(0)).filename(), "frame0_0_1920_1080.png");
    EXPECT_EQ(fs::path(wallpaper(1)).filename(), "frame1920_0_1280_1024.png");
  }
  // The whole list is compared, so a repeated or additional message at this level and tag fails
  // the test too.
  EXPECT_EQ(log.messages(log::Level::Info, "WALLPAPER_HOST"),
            (std::vector<std::string>{fmt::format("wallpaper-host unloaded for a fullscreen app ({} host(s))",
                                                  span ? 1 : 2)}));

  // The application leaves: the hosts come back and so do the wallpapers.
  covering_.reset();
  reload_hosts_after_fullscreen(*hosts_, nullptr, frames());
  EXPECT_EQ(launcher_->alive().size(), span ? 1u : 2u);
  EXPECT_EQ(wallpaper(0), "/home/ada/lake.jpg");
  EXPECT_EQ(wallpaper(1), "/home/ada/hill.jpg");
  // The span mode changed the position for its frame, so restoring the pictures alone would not be
  // enough; the position has to return as well.
  EXPECT_EQ(desk_->desktop_wallpaper_position(), win::kDwposFill);
  EXPECT_FALSE(frozen());
  EXPECT_TRUE(collect_png_files(freeze_dir(), false).empty());
  // A second reload finds nothing unloaded.
  reload_hosts_after_fullscreen(*hosts_, nullptr, frames());
  // One start and one reload give 1 + 1 spawns for span and 2 + 2 for clone. A second reload that
  // spawned again would show as 3 or 6.
  EXPECT_EQ(launcher_->started.size(), span ? 2u : 4u);
}

// The page answers at 1 s and the application leaves at 3 s, before the frame is put on the
// desktop. Nothing is unloaded.
TEST_P(FreezeUnloadTest, ApplicationGoneWithinTheWaitLeavesEverythingAlone) {
  page_answers_after(1s);
  clock_.schedule(3s, [this] { covering_.reset(); });
  LogCapture log;
  run("always");
  EXPECT_FALSE(launcher_->alive().empty());
  EXPECT_EQ(wallpaper(0), "/home/ada/lake.jpg");
  EXPECT_FALSE(frozen());
  // The page did write its frame at 1 s, so an empty folder shows that giving up also removes the
  // files already written.
  EXPECT_TRUE(collect_png_files(freeze_dir(), false).empty());
}

// No page answer is scheduled, so the wait for the frame runs out. The unload goes ahead
// regardless, and with no frame to place the desktop keeps its pictures.
TEST_P(FreezeUnloadTest, NoFrameStillUnloadsAndKeepsTheUserWallpapers) {
  LogCapture log;
  const auto start = clock_.now();
  run("always");
  // The warning below names a 3 s wait for the frame; the total of at least 8 s includes the time
  // spent before it.
  EXPECT_GE(clock_.now() - start, 8s);
  EXPECT_TRUE(launcher_->alive().empty());
  EXPECT_EQ(wallpaper(0), "/home/ada/lake.jpg");
  EXPECT_FALSE(frozen());
  bool warned = false;
  for (const auto& m : log.messages(log::Level::Warn, "WALLPAPER"))
    warned = warned || m.starts_with("стоп-кадр: страница не отдала кадр за 3s");
  EXPECT_TRUE(warned);
}

TEST_P(FreezeUnloadTest, ApplicationGoneWhileFreezingLiftsTheFrame) {
  // The order is tight: the frame arrives at 5.1 s and the application is gone at 5.3 s, so the
  // look made before the unload finds nothing covering. The placed frame then has to be taken
  // back.
  page_answers_after(5100ms);
  // Gone right after the frames are placed, before the unload.
  clock_.schedule(5300ms, [this] { covering_.reset(); });
  run("always");
  EXPECT_FALSE(launcher_->alive().empty());
  EXPECT_EQ(wallpaper(0), "/home/ada/lake.jpg");
  EXPECT_FALSE(frozen());
}

TEST_P(FreezeUnloadTest, PolicyDecidesWhichKindsUnload) {
  // "games" accepts the Direct3D kind alone, while "always" adds the fullscreen application. The
  // two weaker kinds do not unload even then, and the policy text is matched without regard to
  // case.
  EXPECT_FALSE(should_unload_for(FullscreenKind::D3DFullscreen, "never"));
  EXPECT_TRUE(should_unload_for(FullscreenKind::D3DFullscreen, "games"));
  EXPECT_FALSE(should_unload_for(FullscreenKind::FullscreenApp, "games"));
  EXPECT_TRUE(should_unload_for(FullscreenKind::FullscreenApp, "Always"));
  EXPECT_FALSE(should_unload_for(FullscreenKind::ForegroundCovers, "always"));
  EXPECT_FALSE(should_unload_for(FullscreenKind::DesktopCovered, "always"));
  // "games" with a borderless window: it goes away as not unloading.
  page_answers_after(1s);
  run("games");
  EXPECT_FALSE(launcher_->alive().empty());
  // No "scene" has been stored at this point, so this is the default policy.
  EXPECT_EQ(read_unload_policy(frames()), "always");
  ASSERT_TRUE(store_set_and_save("scene", nlohmann::json{{"unloadOnFullscreen", "games"}, {"freezeFrame", 7}}));
  EXPECT_EQ(read_unload_policy(frames()), "games");
  // The request raises the stored counter, here from 7 to 8. The changed value is what a page's
  // settings watch reacts to, so writing the same number again would go unnoticed.
  request_freeze_frame(frames());
  EXPECT_EQ(open_settings_store().value()->get("scene").value()["freezeFrame"], 8);
}

// A game goes fullscreen on one monitor, moves to the other, and quits,
// under each policy: the events, the pause, and for "always" the frames,
// the unload, the reload and the user's wallpapers back.
TEST_P(FreezeUnloadTest, ScriptedGameAcrossMonitorsUnderEachPolicy) {
  // Both policies run on the same fixture, so the second pass relies on the first having left the
  // hosts alive and the user's pictures in place.
  for (const std::string policy : {"never", "always"}) {
    SCOPED_TRACE(policy);
    ASSERT_TRUE(store_set_and_save("scene", nlohmann::json{{"unloadOnFullscreen", policy}}));
    std::vector<std::pair<std::string, nlohmann::json>> events;
    std::vector<bool> pauses;
    services::FullscreenHooks hooks;
    hooks.clock = &clock_;
    hooks.detect = [this] { return detect_fullscreen(*desk_, std::nullopt, 0); };
    hooks.emit = [&](std::string_view name, nlohmann::json payload) { events.emplace_back(name, payload); };
    hooks.set_paused = [&](bool on) { pauses.push_back(on); };
    // Runs the whole freeze and unload before returning, so the checks right after
    // on_foreground_changed() already see the result. The policy is read at each call, as the
    // settings may have changed since the hooks were built.
    hooks.covered = [&](FullscreenKind kind) {
      const auto p = read_unload_policy(frames());
      if (!should_unload_for(kind, p)) return;
      request_freeze_frame(frames());
      page_answers_after(1s);
      FreezeUnloadEnv env{frames(),
                          [this]() -> std::optional<FullscreenKind> {
                            auto a = detect_fullscreen(*desk_, std::nullopt, 0);
                            return a.found ? std::optional(a.kind) : std::nullopt;
                          },
                          &clock_, [this] { unload_hosts_for_fullscreen(*hosts_, nullptr); }};
      freeze_and_unload(env, p);
    };
    hooks.ended = [this] { reload_hosts_after_fullscreen(*hosts_, nullptr, frames()); };
    // The monitor is not started, so no threads run and the test itself delivers every event and
    // poll.
    services::SystemState monitor(hooks);

    const auto game = desk_->add_app_window(sim::AppKind::BorderlessFullscreen, 0);
    desk_->set_foreground(game);
    monitor.on_foreground_changed();
    EXPECT_TRUE(monitor.fullscreen_active());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], (std::pair<std::string, nlohmann::json>{"enter-fullscreen-external", {{"type", "fullscreen_app"}}}));
    EXPECT_EQ(pauses, std::vector<bool>{true});
    // Under "never" the hosts are paused but stay alive; the pause is recorded under both
    // policies.
    EXPECT_EQ(launcher_->alive().empty(), policy == "always");
    EXPECT_EQ(frozen(), policy == "always");

    // The game moves to the other monitor: still covered, nothing new.
    const auto moved = desk_->add_app_window(sim::AppKind::BorderlessFullscreen, 1, desk_->window_process_id(game));
    desk_->set_foreground(moved);
    desk_->show_window(game, win::kSwHide);  // the game closes its window
    monitor.on_foreground_changed();
    // Ten ticks are twice the five empty looks that would end the state, so a missed move to the
    // second monitor would show as a leave event.
    for (int i = 0; i < 10; ++i) monitor.exit_poll_tick();
    EXPECT_EQ(events.size(), 1u);

    // It quits: four empty looks keep the state, the fifth ends it.
    desk_->show_window(moved, win::kSwHide);  // the game closes its window
    for (int i = 0; i < 4; ++i) monitor.exit_poll_tick();
    EXPECT_TRUE(monitor.fullscreen_active());
    monitor.exit_poll_tick();
    EXPECT_FALSE(monitor.fullscreen_active());
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].first, "leave-fullscreen-external");
    EXPECT_EQ(pauses, (std::vector<bool>{true, false}));
    EXPECT_FALSE(launcher_->alive().empty());
    EXPECT_EQ(wallpaper(0), "/home/ada/lake.jpg");
    EXPECT_EQ(wallpaper(1), "/home/ada/hill.jpg");
    EXPECT_FALSE(frozen());
  }
}

// Without the foreground hook the state ends after two empty looks rather than five, and the
// covered hook is not called, so the hosts are left running.
TEST_P(FreezeUnloadTest, FallbackPollingPausesAndResumesWithoutUnloading) {
  std::vector<std::string> events;
  bool covered_called = false;
  services::FullscreenHooks hooks;
  hooks.clock = &clock_;
  hooks.detect = [this] { return detect_fullscreen(*desk_, std::nullopt, 0); };
  hooks.emit = [&](std::string_view name, nlohmann::json) { events.emplace_back(name); };
  hooks.covered = [&](FullscreenKind) { covered_called = true; };
  services::SystemState monitor(hooks);
  const auto game = desk_->add_app_window(sim::AppKind::BorderlessFullscreen, 0);
  desk_->set_foreground(game);
  monitor.fallback_tick();
  EXPECT_TRUE(monitor.fullscreen_active());
  desk_->show_window(game, win::kSwHide);  // the game closes its window
  monitor.fallback_tick();
  EXPECT_TRUE(monitor.fullscreen_active()) << "one empty look keeps it";
  monitor.fallback_tick();
  EXPECT_FALSE(monitor.fullscreen_active());
  EXPECT_EQ(events, (std::vector<std::string>{"enter-fullscreen-external", "leave-fullscreen-external"}));
  EXPECT_FALSE(covered_called);
  EXPECT_FALSE(launcher_->alive().empty());
}

// Each parameterised test runs twice, and SetUp stores the value as the monitor mode.
INSTANTIATE_TEST_SUITE_P(MonitorModes, FreezeUnloadTest, ::testing::Values("span", "clone"));

}  // namespace
}  // namespace calyvane::wallpaper

namespace calyvane::services {
namespace {

// The monitor's threads on the real clock: the hook's events reach the
// event task, a refused hook falls back to polling, and the stop ends it all.
TEST(FullscreenMonitorThreads, EventsReachTheTaskAndTheStopEndsIt) {
  // The hooks run on the monitor's threads while the test reads the counters, hence the atomics.
  // They are declared before the monitor so that they outlive it.
  std::atomic<int> looks{0};
  std::atomic<int> enters{0};
  FullscreenHooks hooks;
  hooks.detect = [&] {
    ++looks;
    return wallpaper::FullscreenAnswer{true, wallpaper::FullscreenKind::D3DFullscreen};
  };
  hooks.emit = [&](std::string_view name, nlohmann::json) {
    if (name == "enter-fullscreen-external") ++enters;
  };
  SystemState state(hooks);
  auto events = std::make_shared<platform::ManualForegroundEvents>();
  state.start(events);
  state.start(events);  // "Monitor already running"
  EXPECT_TRUE(state.monitor_running());
  events->fire();
  // Waits up to 500 × 10 ms = 5 s for the event task, but stops as soon as the event has been
  // seen.
  for (int i = 0; i < 500 && enters.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The detector keeps answering "covered", so further looks must not report the same state again.
  EXPECT_EQ(enters.load(), 1);
  EXPECT_TRUE(state.stop());
  EXPECT_FALSE(state.monitor_running());
  EXPECT_TRUE(state.stop()) << "a second stop finds nothing to stop";

  SystemState fallback(hooks);
  auto refusing = std::make_shared<platform::ManualForegroundEvents>();
  // The refusal has to be set before start(), which is where the choice between hook and polling
  // shows.
  refusing->refuse();
  fallback.start(refusing);
  EXPECT_TRUE(fallback.fallback_running());
  EXPECT_FALSE(fallback.monitor_running());
}

// A clock whose waits take a millisecond of real time whatever they ask
// for, counting the exit poller's waits: a monitor that polled while idle
// would run up its count at once.
class CountingClock final : public Clock {
 public:
  // Time is the sum of the waits asked for, not real time: a 2 s wait moves it by 2 s but takes
  // about 1 ms.
  TimePoint now() override { return TimePoint{Duration{elapsed_.load()}}; }
  void sleep_for(Duration d) override {
    // The exit poller is recognised by the length of its wait alone, so another wait of exactly
    // this length would be counted as well.
    if (d == kExitPollInterval) ++exit_waits;
    elapsed_ += d.count();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::atomic<int> exit_waits{0};

 private:
  std::atomic<std::int64_t> elapsed_{0};
};

// The exit poller only ticks while something covers the desktop: before the
// first covering application and after it has gone it sleeps, looking at
// nothing; covered, it looks until the fifth empty look ends the state.
TEST(FullscreenMonitorThreads, TheExitPollerSleepsWhileNothingCovers) {
  CountingClock clock;
  std::atomic<bool> covering{false};
  std::atomic<int> looks{0};
  std::atomic<int> leaves{0};
  FullscreenHooks hooks;
  hooks.clock = &clock;
  hooks.detect = [&] {
    ++looks;
    return wallpaper::FullscreenAnswer{covering.load(), wallpaper::FullscreenKind::FullscreenApp};
  };
  hooks.emit = [&](std::string_view name, nlohmann::json) {
    if (name == "leave-fullscreen-external") ++leaves;
  };
  SystemState state(hooks);
  auto events = std::make_shared<platform::ManualForegroundEvents>();
  state.start(events);
  const auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(150)); };
  // At about 1 ms a wait, a poller running while idle would have counted many waits in these 150
  // ms.
  settle();
  EXPECT_EQ(clock.exit_waits.load(), 0) << "an idle monitor does not tick";
  EXPECT_EQ(looks.load(), 0);

  // Set before the event fires, because the look that the event triggers must already find the
  // desktop covered.
  covering = true;
  events->fire();
  for (int i = 0; i < 500 && clock.exit_waits.load() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GE(clock.exit_waits.load(), 3) << "covered, the poller ticks";
  EXPECT_TRUE(state.fullscreen_active());

  // No event is fired here: the exit poller has to notice the departure by itself.
  covering = false;
  for (int i = 0; i < 500 && leaves.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(leaves.load(), 1);
  EXPECT_FALSE(state.fullscreen_active());
  // Lets a wait or look still in progress finish before the baseline is taken; the second pause
  // then has to leave both counts unchanged.
  settle();
  const int waits = clock.exit_waits.load();
  const int looked = looks.load();
  settle();
  EXPECT_EQ(clock.exit_waits.load(), waits) << "the ended state leaves the poller asleep again";
  EXPECT_EQ(looks.load(), looked);
  EXPECT_TRUE(state.stop());
}

}  // namespace
}  // namespace calyvane::services
