// The host supervisor against the simulated Windows desktop, a recording
// launcher and a virtual clock: which host areas a pass wants, what it ends,
// the glitch guard, the crash-loop guard's back-off and give-up, seeds and
// salts. One test starts the stand-in host program for real.
#include "wallpaper/host_supervisor.hpp"

#include <algorithm>
#include <csignal>
#include <fstream>
#include <functional>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/display_info.hpp"
#include "platform/headless/headless_shell.hpp"
#include "platform/sim/sim_desktop.hpp"
#include "platform/sim/virtual_clock.hpp"
#include "settings/store_helpers.hpp"
#include "support/log_capture.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace calyvane::wallpaper {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;

// The record of one start, shared by the launcher and the process handle given to the supervisor.
// A test can therefore inspect a host after the supervisor has dropped its handle, or set killed
// itself to play a death from outside.
struct Started {
  std::uint32_t pid = 0;
  std::vector<std::string> args;
  // Fixed when the host starts, so a later change of the launcher's lifetime touches only later
  // starts. Without a value the host lives until killed.
  std::optional<Clock::TimePoint> dies_at;
  bool killed = false;

  // Relies on the argument order: "--wallpaper-host" comes first and the rect second.
  std::string rect() const { return args.size() > 1 ? args[1] : ""; }
  bool has(std::string_view arg) const { return std::find(args.begin(), args.end(), arg) != args.end(); }
  // Gives the text after the prefix for the first match. No value means the argument is absent,
  // which differs from an argument with an empty value.
  std::optional<std::string> value(std::string_view prefix) const {
    for (const auto& a : args)
      if (a.starts_with(prefix)) return a.substr(prefix.size());
    return std::nullopt;
  }
};

// Records every start; a host lives until it is killed, or until its
// lifetime on the virtual clock has passed.
class RecordingLauncher final : public HostLauncher {
 public:
  explicit RecordingLauncher(Clock& clock) : clock_(clock) {}

  // Holds dead hosts too, in start order, so its size counts successful starts and a restart shows
  // up as growth.
  std::vector<std::shared_ptr<Started>> started;
  std::optional<Clock::Duration> lifetime;  // none: runs until killed
  // A failed spawn returns before anything is recorded, so it adds nothing to started.
  bool fail = false;

  // Judged at the clock's present time: a host whose dies_at equals now is already dead. The
  // result keeps start order, which the rect comparisons depend on.
  std::vector<std::shared_ptr<Started>> alive() const {
    std::vector<std::shared_ptr<Started>> out;
    for (const auto& s : started)
      if (!s->killed && !(s->dies_at && clock_.now() >= *s->dies_at)) out.push_back(s);
    return out;
  }
  std::vector<std::string> alive_rects() const {
    std::vector<std::string> out;
    for (const auto& s : alive()) out.push_back(s->rect());
    return out;
  }

  std::expected<std::unique_ptr<HostProcess>, std::string> spawn(const std::filesystem::path&,
                                                                 const std::vector<std::string>& args) override {
    if (fail) return std::unexpected(std::string("spawn failed: no such program"));
    auto s = std::make_shared<Started>();
    // Pids count up from 100 and are not reused within one launcher.
    s->pid = next_pid_++;
    s->args = args;
    if (lifetime) s->dies_at = clock_.now() + *lifetime;
    started.push_back(s);
    return std::make_unique<Process>(s, clock_);
  }

 private:
  struct Process final : HostProcess {
    Process(std::shared_ptr<Started> s, Clock& clock) : s(std::move(s)), clock(clock) {}
    std::uint32_t pid() const override { return s->pid; }
    // The same condition as in alive(), so the supervisor and the test agree on which hosts are
    // dead.
    bool ended() override { return s->killed || (s->dies_at && clock.now() >= *s->dies_at); }
    void kill() override { s->killed = true; }
    // Returns at once, since kill() takes effect immediately in the record and there is nothing to
    // wait for.
    bool wait(std::chrono::milliseconds) override { return true; }
    // A host killed from outside died of SIGKILL; one whose life ran out
    // exited with code 3.
    std::optional<platform::ExitStatus> exit_status() const override {
      // A kill is checked first, so it wins even when the lifetime has run out as well. The
      // supervisor's log shows this case as "signal: 9" and the next one as "exit status: 3".
      if (s->killed) return platform::ExitStatus{-1, SIGKILL};
      if (s->dies_at && clock.now() >= *s->dies_at) return platform::ExitStatus{3, 0};
      return std::nullopt;
    }
    std::shared_ptr<Started> s;
    Clock& clock;
  };
  Clock& clock_;
  std::uint32_t next_pid_ = 100;
};

// No such process, or only its zombie (its guard, which reaps it, was
// killed with the group; the orphan waits for the system to reap it).
bool gone(std::uint32_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  // Without a stat file, or with an empty one, the process no longer exists.
  if (!std::getline(stat, line)) return true;
  // The second field of the stat line is the program name in parentheses, and the name may itself
  // contain spaces or a ")". The last ")" is therefore the end of the name, and the state letter
  // stands two characters on: in "412 (a) b) Z 1" it is the Z.
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

sim::SimConfig monitors(std::vector<sim::MonitorSpec> specs) {
  sim::SimConfig c;
  c.monitors = std::move(specs);
  return c;
}

// Takes a size and stores edges: mon(1920, 0, 1280, 1024) becomes the rectangle 1920, 0, 3200,
// 1024.
sim::MonitorSpec mon(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, bool primary = false) {
  return {{x, y, x + w, y + h}, 96, primary};
}

// Gives each test its own data directory, virtual clock, simulated desktop, launcher and
// supervisor. A test usually writes settings with set(), builds the supervisor with make(), calls
// start_hosts() and then drives passes by hand. Nothing here runs a pass in the background.
class SupervisorTest : public ::testing::Test {
 protected:
  // The environment variable is set from dir_, so dir_ has to be declared before data_. The page
  // written below is what makes res/dist count as a bundled wallpaper folder.
  SupervisorTest() : data_("CALYVANE_DATA_DIR", dir_.path().string()) {
    std::filesystem::create_directories(dir_.path() / "appdata");
    std::filesystem::create_directories(dir_.path() / "res" / "dist");
    std::ofstream(dir_.path() / "res" / "dist" / "wallpaper.html") << "<!doctype html>";
  }

  void make(sim::SimConfig config = monitors({mon(0, 0, 1920, 1080, true)})) {
    // The old supervisor goes first, because its displays were made from the desktop that the next
    // line replaces. The clock is not reset, so time runs on across calls.
    host_.reset();
    sim_ = std::make_unique<sim::SimDesktop>(std::move(config));
    launcher_ = std::make_shared<RecordingLauncher>(clock_);
    SupervisorEnv env;
    env.displays = make_win_host_displays(*sim_);
    env.launcher = launcher_;
    env.clock = &clock_;
    // Copied here, so a test that wants another system time must assign unix_nanos_ before it
    // calls make().
    env.unix_nanos = unix_nanos_;
    env.executable = [] { return std::filesystem::path("/opt/calyvane/calyvane"); };
    env.resource_dir = [this] { return dir_.path() / "res"; };
    host_ = std::make_unique<WallpaperHost>(std::move(env));
  }

  // Only writes the file; the supervisor sees the value on its next pass. A failed assertion
  // leaves this helper but not the calling test.
  void set(std::string_view key, nlohmann::json value) { ASSERT_TRUE(store_set_and_save(key, std::move(value))); }

  // One watchdog tick: 3 s on, then a pass.
  HostPassResult tick() {
    // 3 s is also the first back-off step, so one tick after a first fast death the restart is
    // due.
    clock_.advance(3s);
    return host_->reconcile_now();
  }

  testing::TempDir dir_;
  testing::ScopedEnv data_;
  // The system time: fixed long ago, so the settings file's stamp is never
  // trusted and every pass reads it, unless a test says otherwise.
  std::function<std::uint64_t()> unix_nanos_ = [] { return std::uint64_t{0x1234abcd}; };
  // Declared before the launcher and the supervisor, which refer to it, so that it is destroyed
  // after them.
  sim::VirtualClock clock_;
  std::unique_ptr<sim::SimDesktop> sim_;
  std::shared_ptr<RecordingLauncher> launcher_;
  std::unique_ptr<WallpaperHost> host_;
};

TEST_F(SupervisorTest, WantedHostsFollowMonitorsAndMonitorMode) {
  struct Case {
    std::string name;
    std::vector<sim::MonitorSpec> monitors;
    std::optional<std::string> mode;  // wallpaperMonitorMode; none: absent
    std::vector<std::string> rects;
    std::vector<std::optional<std::string>> salts;
  };
  // Rects count from the top left corner of the virtual screen. With a monitor at -1280,56 that
  // corner is -1280,0, so the primary lands at 0 + 1280 = 1280,0 and the other at 0,56. A span
  // takes the union: 1920 + 1280 = 3200 wide and the larger height, 1080.
  const std::vector<Case> cases = {
      {"one monitor, span", {mon(0, 0, 1920, 1080, true)}, std::nullopt, {"--rect=0,0,1920,1080"}, {std::nullopt}},
      {"one monitor, clone", {mon(0, 0, 1920, 1080, true)}, "clone", {"--rect=0,0,1920,1080"}, {std::nullopt}},
      {"two monitors, span: their union",
       {mon(0, 0, 1920, 1080, true), mon(1920, 0, 1280, 1024)},
       "span",
       {"--rect=0,0,3200,1080"},
       {std::nullopt}},
      {"two monitors, clone: one each, no salt",
       {mon(0, 0, 1920, 1080, true), mon(1920, 0, 1280, 1024)},
       "clone",
       {"--rect=0,0,1920,1080", "--rect=1920,0,1280,1024"},
       {std::nullopt, std::nullopt}},
      {"two monitors, unique: the second is salted",
       {mon(0, 0, 1920, 1080, true), mon(1920, 0, 1280, 1024)},
       "unique",
       {"--rect=0,0,1920,1080", "--rect=1920,0,1280,1024"},
       {std::nullopt, "m1"}},
      {"a monitor left of the primary: areas from the virtual corner",
       {mon(0, 0, 1920, 1080, true), mon(-1280, 56, 1280, 1024)},
       "unique",
       {"--rect=1280,0,1920,1080", "--rect=0,56,1280,1024"},
       {std::nullopt, "m1"}},
      {"an unknown mode text is span",
       {mon(0, 0, 1920, 1080, true), mon(1920, 0, 1280, 1024)},
       "Unique",
       {"--rect=0,0,3200,1080"},
       {std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.mode) {
      set("wallpaperMonitorMode", *c.mode);
    } else {
      // The cases share one settings file, so a mode that should be absent has to be removed from
      // it.
      ASSERT_TRUE((*open_settings_store())->remove("wallpaperMonitorMode"));
    }
    make(monitors(c.monitors));
    host_->start_hosts();
    // Must stop the test on a mismatch, because the loop below indexes started by the expected
    // count.
    ASSERT_EQ(launcher_->started.size(), c.rects.size());
    for (std::size_t i = 0; i < c.rects.size(); ++i) {
      const auto& s = *launcher_->started[i];
      EXPECT_EQ(s.rect(), c.rects[i]);
      EXPECT_EQ(s.value("--seed-salt="), c.salts[i]);
      EXPECT_EQ(s.args.front(), "--wallpaper-host");
      EXPECT_TRUE(s.has("--ttl=0") && s.has("--dcomp") && s.has("--webview2"));
      EXPECT_EQ(s.value("--wallpaper-dir="), (dir_.path() / "res" / "dist").string());
      EXPECT_TRUE(s.value("--settings="));
    }
    // A second pass with nothing changed starts and ends nothing.
    tick();
    // An unchanged number of starts rules out a replacement, and an unchanged number alive rules
    // out an ending.
    EXPECT_EQ(launcher_->started.size(), c.rects.size());
    EXPECT_EQ(launcher_->alive().size(), c.rects.size());
  }
}

// The guard acts only when the monitor count falls. A rising count is believed on the first pass.
TEST_F(SupervisorTest, MonitorRemovedIsKeptOneTickThenEnded_AddedStartsAtOnce) {
  set("wallpaperMonitorMode", "clone");
  make(monitors({mon(0, 0, 1920, 1080, true), mon(1920, 0, 1280, 1024)}));
  host_->start_hosts();
  ASSERT_EQ(launcher_->alive().size(), 2u);
  const auto second = sim_->monitor_handles()[1];

  LogCapture logs;
  ASSERT_TRUE(sim_->remove_monitor(second));
  tick();
  EXPECT_EQ(launcher_->alive().size(), 2u) << "the glitch guard keeps every live host for one pass";
  EXPECT_EQ(logs.messages(log::Level::Warn, kSupervisorTarget),
            std::vector<std::string>{"monitor count dropped 2->1; keeping live hosts this tick (transient-glitch guard)"});
  // The lower count has now held for a second pass, so the extra host is ended.
  tick();
  EXPECT_EQ(launcher_->alive_rects(), std::vector<std::string>{"--rect=0,0,1920,1080"});

  sim_->add_monitor(mon(1920, 0, 2560, 1440));
  host_->reconcile_now();
  EXPECT_EQ(launcher_->alive_rects(), (std::vector<std::string>{"--rect=0,0,1920,1080", "--rect=1920,0,2560,1440"}));
  // Two first starts and one for the new monitor: the first monitor's host ran through all of this
  // without a restart.
  EXPECT_EQ(launcher_->started.size(), 3u);
}

TEST_F(SupervisorTest, ResolutionChangeInSpanRestartsTheHostAtOnce) {
  make(monitors({mon(0, 0, 1920, 1080, true), mon(1920, 0, 1280, 1024)}));
  host_->start_hosts();
  ASSERT_EQ(launcher_->alive_rects(), std::vector<std::string>{"--rect=0,0,3200,1080"});
  // The first monitor now covers the left part of the second, whose right edge stays at 3200. The
  // union therefore keeps its width and grows only in height, from 1080 to 1440. The monitor count
  // is the same, so the glitch guard does not delay the change.
  ASSERT_TRUE(sim_->change_monitor(sim_->monitor_handles()[0], {0, 0, 2560, 1440}, 96));
  host_->reconcile_now();
  EXPECT_EQ(launcher_->alive_rects(), std::vector<std::string>{"--rect=0,0,3200,1440"});
  EXPECT_TRUE(launcher_->started[0]->killed);
}

// Hosts the supervisor ends itself are not counted as fast deaths. The clock stands still in this
// test, so a back-off would block the restarts expected below.
TEST_F(SupervisorTest, ModeSwitchesEndAndBringBackHosts) {
  make();
  host_->start_hosts();
  ASSERT_EQ(launcher_->alive().size(), 1u);

  set("appMode", "video");
  host_->reconcile_now();
  EXPECT_TRUE(launcher_->alive().empty());
  set("appMode", 5);  // not a text: space
  host_->reconcile_now();
  EXPECT_EQ(launcher_->alive().size(), 1u);
  EXPECT_EQ(launcher_->started.size(), 2u);

  // span to clone on one monitor: the same area, still one restart.
  set("wallpaperMonitorMode", "clone");
  host_->reconcile_now();
  EXPECT_EQ(launcher_->started.size(), 3u);
  EXPECT_EQ(launcher_->alive().size(), 1u);
  // The new mode has been taken over by the pass before, so a repeated pass finds nothing to
  // restart.
  host_->reconcile_now();
  EXPECT_EQ(launcher_->started.size(), 3u);

  // Host mode off and unloaded hold the set at zero.
  host_->set_unloaded(true);
  // No reconcile_now() in between: set_unloaded() brings the set of hosts in line before it
  // returns, in both directions.
  EXPECT_TRUE(launcher_->alive().empty());
  host_->set_unloaded(false);
  EXPECT_EQ(launcher_->alive().size(), 1u);
  LogCapture logs;
  // Besides ending the hosts this turns host mode off, unlike set_unloaded(), after which the set
  // comes back by itself.
  host_->stop_hosts();
  EXPECT_TRUE(launcher_->alive().empty());
  EXPECT_FALSE(host_->host_mode_active());
  host_->stop_hosts();  // nothing live: nothing logged
  EXPECT_EQ(logs.messages(log::Level::Info, kSupervisorTarget),
            std::vector<std::string>{"wallpaper-host stopped (1 host(s), detach)"});
}

// Traced in seconds: the start at 0 is seen dead at 3 and waits 3, so the next is at 6. That one
// is seen dead at 9 and waits 6, giving 15; then 18 + 12 = 30 and 33 + 24 = 57. The fifth death is
// seen at 60 and ends the attempts.
TEST_F(SupervisorTest, FastDeathsBackOffThreeSixTwelveTwentyFourThenGiveUpOnce) {
  make();
  launcher_->lifetime = 2s;
  LogCapture logs;
  auto first = host_->start_hosts();
  EXPECT_FALSE(first.gave_up_now);
  std::vector<HostPassResult> gave_up;
  std::vector<std::int64_t> start_times;  // seconds after the first start
  const auto t0 = clock_.now();
  // Forty ticks cover 120 s, twice the time to the give-up. The second half shows that no further
  // start and no second report follow.
  for (int i = 0; i < 40; ++i) {
    const auto before = launcher_->started.size();
    auto r = tick();
    // Set only on the pass that gives up, so the caller can report it once.
    if (r.gave_up_now) gave_up.push_back(r);
    if (launcher_->started.size() > before)
      start_times.push_back(std::chrono::duration_cast<std::chrono::seconds>(clock_.now() - t0).count());
  }
  EXPECT_EQ(logs.messages(log::Level::Warn, kSupervisorTarget),
            (std::vector<std::string>{"wallpaper host fast-death #1 (exit status: 3); backing off 3s before respawn",
                                      "wallpaper host fast-death #2 (exit status: 3); backing off 6s before respawn",
                                      "wallpaper host fast-death #3 (exit status: 3); backing off 12s before respawn",
                                      "wallpaper host fast-death #4 (exit status: 3); backing off 24s before respawn"}));
  // Deaths are seen on the tick after the 2 s life; each restart waits out
  // its back-off.
  EXPECT_EQ(start_times, (std::vector<std::int64_t>{6, 15, 30, 57}));
  ASSERT_EQ(gave_up.size(), 1u);
  EXPECT_EQ(gave_up[0].attempts, 5u);
  EXPECT_EQ(logs.messages(log::Level::Error, kSupervisorTarget),
            std::vector<std::string>{"wallpaper host died 5 times in a row (each < 60s); giving up respawning — a "
                                     "manual re-attach resets it"});
  // Giving up turns host mode off, which is why later passes start nothing until start_hosts() is
  // called.
  EXPECT_FALSE(host_->host_mode_active());

  // A manual re-attach resets the guard and starts again at once.
  launcher_->lifetime.reset();
  host_->start_hosts();
  EXPECT_TRUE(host_->host_mode_active());
  EXPECT_EQ(launcher_->alive().size(), 1u);
}

TEST_F(SupervisorTest, AHealthyHostResetsTheGuardEveryPass) {
  // The guard is global: a long-lived host elsewhere resets it, so a host
  // that always dies is restarted on every pass and never given up.
  set("wallpaperMonitorMode", "clone");
  make(monitors({mon(0, 0, 1920, 1080, true), mon(1920, 0, 1280, 1024)}));
  host_->start_hosts();
  // Takes both hosts past the 60 s under which a death counts as fast. The first monitor's host
  // then stays alive as the healthy one.
  clock_.advance(61s);
  host_->reconcile_now();
  // Applies to starts from here on; the two running hosts keep their unlimited life.
  launcher_->lifetime = 1s;
  std::size_t dying_starts = 0;
  for (int i = 0; i < 10; ++i) {
    // Acts in the first round only, on the original second host, which has no end of its own. Its
    // successors carry a dies_at and run out during the 3 s tick.
    for (auto& s : launcher_->alive())
      if (s->rect() == "--rect=1920,0,1280,1024" && !s->dies_at) s->killed = true;
    const auto before = launcher_->started.size();
    auto r = tick();
    EXPECT_FALSE(r.gave_up_now);
    dying_starts += launcher_->started.size() - before;
  }
  // One start in each of ten passes: any back-off beyond a single tick would leave gaps and lower
  // this count.
  EXPECT_EQ(dying_starts, 10u);
  EXPECT_EQ(host_->snapshot().fast_deaths, 0u);
}

// Deaths are counted per host, so two in one pass take the count from 0 to 2 and the wait straight
// to 6 s. Failed starts are counted per pass, so two of them add only one.
TEST_F(SupervisorTest, TwoFastDeathsInOnePassCountTwo_FailedStartsCountOne) {
  set("wallpaperMonitorMode", "clone");
  make(monitors({mon(0, 0, 1920, 1080, true), mon(1920, 0, 1280, 1024)}));
  host_->start_hosts();
  for (auto& s : launcher_->alive()) s->killed = true;
  {
    // This capture ends with its block, before the next one begins, so the two sets of messages
    // stay apart.
    LogCapture deaths;
    tick();
    EXPECT_EQ(deaths.messages(log::Level::Warn, kSupervisorTarget),
              std::vector<std::string>{
                  "wallpaper host fast-death #2 (signal: 9, signal: 9); backing off 6s before respawn"});
  }
  EXPECT_EQ(host_->snapshot().fast_deaths, 2u);

  LogCapture logs;
  launcher_->fail = true;
  host_->start_hosts();  // counters back to 0, then both starts fail
  // Had start_hosts() kept the earlier two deaths, this would be 3.
  EXPECT_EQ(host_->snapshot().fast_deaths, 1u);
  EXPECT_EQ(logs.messages(log::Level::Warn, kSupervisorTarget),
            (std::vector<std::string>{
                "spawn_one failed for --rect=0,0,1920,1080: spawn failed: no such program",
                "spawn_one failed for --rect=1920,0,1280,1024: spawn failed: no such program",
                "wallpaper host fast-death #1 (not started); backing off 3s before respawn",
            }));
}

TEST_F(SupervisorTest, SeedsComeTrimmedFromTheSettingsFileOrFromTheClockOnce) {
  set("scene", {{"seed", 42}});
  make();
  LogCapture logs;
  host_->start_hosts();
  // The fallback is the system time written in hexadecimal, here the fixture's fixed 0x1234abcd.
  EXPECT_EQ(launcher_->started.back()->value("--seed="), "1234abcd") << "a numeric seed is ignored";

  set("scene", {{"seed", " \u00a0abc\t "}});
  host_->reconcile_now();
  EXPECT_EQ(launcher_->started.size(), 1u) << "a new seed restarts no live host";
  EXPECT_EQ(logs.messages(log::Level::Info, kSupervisorTarget).back(),
            "scene.seed changed in store; respawns will use it");
  // The first pass after the kill only notices the death and sets the 3 s back-off. The restart,
  // and with it the new seed, comes on the pass after the clock has moved on. Trimming has removed
  // the no-break space and the tab as well as plain spaces.
  launcher_->started.back()->killed = true;
  host_->reconcile_now();
  clock_.advance(3s);
  host_->reconcile_now();
  EXPECT_EQ(launcher_->started.back()->value("--seed="), "abc");
  EXPECT_EQ(host_->snapshot().seed, "abc");
}

// The system clock is replaced before make(), which copies it into the supervisor.
TEST_F(SupervisorTest, ASeedWrittenAfterTheFileSettledIsSeenOnTheNextPass) {
  // The system time an hour on: each stamp the passes see has settled, so
  // only a changed file is read again.
  unix_nanos_ = [] {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(
            (std::chrono::system_clock::now() + std::chrono::hours(1)).time_since_epoch())
            .count());
  };
  set("scene", {{"seed", "first"}});
  make();
  host_->start_hosts();
  tick();
  EXPECT_EQ(host_->snapshot().seed, "first");
  // All three seeds have five letters, so the file keeps its length between these writes and a
  // check of its size alone would miss them.
  for (const char* seed : {"other", "third"}) {
    set("scene", {{"seed", seed}});
    tick();
    EXPECT_EQ(host_->snapshot().seed, seed);
  }
  set("appMode", "video");  // a write that keeps the seed
  tick();
  set("appMode", "space");
  tick();
  // Both mode writes change the file, and the second also starts a new host. Neither may disturb
  // the seed already held.
  EXPECT_EQ(host_->snapshot().seed, "third");
  launcher_->started.back()->killed = true;
  tick();
  clock_.advance(3s);
  host_->reconcile_now();
  EXPECT_EQ(launcher_->started.back()->value("--seed="), "third");
}

TEST_F(SupervisorTest, NoMonitorAtAllIsLoggedOnceAndItsRecoveryToo) {
  // Its list is empty at first and filled later in the test. The virtual screen stays all zero, so
  // rects are passed on without a shift.
  struct NoDisplays final : HostDisplays {
    MonitorRect virtual_screen() override { return {}; }
    std::vector<MonitorRect> monitors() override { return list; }
    std::optional<MonitorRect> primary() override { return std::nullopt; }
    std::vector<MonitorRect> list;
  };
  // The test keeps its own pointer to change the monitors after the supervisor has taken the
  // displays.
  auto displays = std::make_shared<NoDisplays>();
  launcher_ = std::make_shared<RecordingLauncher>(clock_);
  SupervisorEnv env;
  env.displays = displays;
  env.launcher = launcher_;
  env.clock = &clock_;
  env.executable = [] { return std::filesystem::path("/opt/calyvane/calyvane"); };
  WallpaperHost host(std::move(env));
  LogCapture logs;
  EXPECT_FALSE(host.desktop_ready());
  host.start_hosts();
  host.reconcile_now();
  // Two passes have run without a monitor, the one in start_hosts() and the one after it, but only
  // the first logs the error.
  EXPECT_EQ(logs.messages(log::Level::Error, kSupervisorTarget).size(), 1u);
  EXPECT_TRUE(launcher_->started.empty());
  displays->list = {{0, 0, 800, 600}};
  // Host mode stayed on while there was no monitor, so a plain pass is enough to start the host;
  // no second start_hosts() is needed.
  host.reconcile_now();
  EXPECT_EQ(logs.messages(log::Level::Info, kSupervisorTarget).front(),
            "monitor rects recovered (1 rect(s)) — respawning wallpaper host(s)");
  EXPECT_EQ(launcher_->alive_rects(), std::vector<std::string>{"--rect=0,0,800,600"});
  // The environment names no resource_dir. A missing bundle is only a warning, and the host is
  // started all the same.
  EXPECT_EQ(logs.messages(log::Level::Warn, kSupervisorTarget),
            std::vector<std::string>{
                "no bundled wallpaper dist found (resources / repo dist) — the host has no offline fallback"});
}

TEST_F(SupervisorTest, GiveUpEventCarriesTheAttempts) {
  shell::ShellBuilder b;
  shell::HeadlessShell shell(std::move(b));
  ASSERT_TRUE(shell.start());
  std::vector<nlohmann::json> seen;
  shell.listen(std::string(kHostFailedEvent), [&](const nlohmann::json& p) { seen.push_back(p); });
  // A result without gave_up_now sends no event, so callers can pass on the result of any pass.
  emit_host_failed(shell, {false, 0});
  emit_host_failed(shell, {true, 5});
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], (nlohmann::json{{"attempts", 5}}));
}

TEST(RegisteredHostDisplays, ReadTheDesktopAdaptersMonitors) {
  auto displays = make_registered_host_displays();
  // The display source is shared by the whole process, so the test begins by clearing it and
  // clears it again at the end. An empty source reads as no monitors, not as an error.
  platform::set_display_source({});
  EXPECT_TRUE(displays->monitors().empty());
  EXPECT_EQ(displays->primary(), std::nullopt);
  // The empty rectangle lies at the origin and comes before the real primary. It has to be dropped
  // before the primary is chosen, or it would be taken instead. The primary is found by position,
  // not by its place in the list.
  platform::set_display_source([] {
    return std::vector<platform::DisplayRect>{{1920, 0, 1280, 1024}, {0, 0, 0, 0}, {0, 0, 1920, 1080}};
  });
  EXPECT_EQ(displays->monitors(), (std::vector<MonitorRect>{{1920, 0, 1280, 1024}, {0, 0, 1920, 1080}}));
  EXPECT_EQ(displays->primary(), (MonitorRect{0, 0, 1920, 1080})) << "the monitor at the origin";
  EXPECT_EQ(displays->virtual_screen(), (MonitorRect{0, 0, 3200, 1080}));
  // The one-read form the watchdog uses says the same.
  const auto layout = displays->layout();
  EXPECT_EQ(layout.virtual_screen, displays->virtual_screen());
  EXPECT_EQ(layout.monitors, displays->monitors());
  platform::set_display_source({});
}

// The real process runner with the stand-in host: its arguments as passed,
// a host that ends is noticed and replaced, stop_all leaves none.
TEST_F(SupervisorTest, RealChildrenAreStartedNoticedAndEnded) {
  const std::filesystem::path fake = std::filesystem::path(CALYVANE_BINARY_DIR) / "calyvane_fake_host";
  ASSERT_TRUE(std::filesystem::exists(fake));
  const auto record = dir_.path() / "hosts.txt";
  // Set before the host starts, because a child process takes its environment from its parent at
  // that moment.
  testing::ScopedEnv rec("CALYVANE_FAKE_HOST_RECORD", record.string());
  testing::ScopedEnv ms("CALYVANE_FAKE_HOST_MS", std::nullopt);
  sim_ = std::make_unique<sim::SimDesktop>(monitors({mon(0, 0, 1920, 1080, true)}));
  SupervisorEnv env;
  env.displays = make_win_host_displays(*sim_);
  env.launcher = make_process_host_launcher();
  // Ages and back-offs follow the virtual clock although the processes are real. The waits below
  // use the real clock, since a child needs real time to start and to end.
  env.clock = &clock_;
  env.executable = [&] { return fake; };
  WallpaperHost host(std::move(env));
  host.start_hosts();
  auto snap = host.snapshot();
  ASSERT_EQ(snap.hosts.size(), 1u);
  const auto first = snap.hosts[0].pid;
  // Reads the file afresh on each call. A file that does not exist yet gives an empty list, so the
  // wait below can poll it.
  auto read_lines = [&] {
    std::vector<std::string> lines;
    std::ifstream in(record);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  };
  // Real processes: on a loaded machine under the sanitizers a start can take
  // seconds, so the waits are bounded generously.
  const auto deadline = [] { return std::chrono::steady_clock::now() + 60s; };
  for (const auto until = deadline(); read_lines().empty() && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(read_lines().size(), 1u);
  // The recorded line has to begin with the pid from the snapshot, which ties the running program
  // to the host the supervisor tracks.
  EXPECT_TRUE(read_lines()[0].starts_with(std::to_string(first) + " --wallpaper-host --rect=0,0,1920,1080 --ttl=0"))
      << read_lines()[0];

  ASSERT_EQ(::kill(static_cast<pid_t>(first), SIGKILL), 0);
  bool replaced = false;
  // The first pass after the signal may still find the old host running, so passes are repeated
  // until the snapshot shows another pid.
  for (const auto until = deadline(); !replaced && std::chrono::steady_clock::now() < until;) {
    clock_.advance(61s);  // a slow death: no back-off
    host.reconcile_now();
    snap = host.snapshot();
    // The size is tested first, because the list can be empty between the death and the restart.
    replaced = snap.hosts.size() == 1 && snap.hosts[0].pid != first;
    if (!replaced) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(replaced);
  const auto second = snap.hosts[0].pid;
  host.stop_all(3s);
  EXPECT_TRUE(host.snapshot().hosts.empty());
  // Checked straight after stop_all() with no wait, so stop_all() must not return while the host
  // still runs. A zombie passes as gone.
  EXPECT_TRUE(gone(second)) << "the host is gone";
}

}  // namespace
}  // namespace calyvane::wallpaper
