// The display monitor: the window procedure's translation of messages, the
// consumer's handling of each event (bounds compared, one reposition per
// real change, the pause reasons of a dark display and a locked session),
// and the channel between them.
#include "services/display_monitor.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <utility>
#include <thread>

#include <fmt/format.h>

#include "logging/filter.hpp"
#include "platform/sim/sim_desktop.hpp"
#include "platform/sim/virtual_clock.hpp"
#include "services/display_monitor_window.hpp"
#include "desktop/styles.hpp"
#include "services/pause_reasons.hpp"
#include "support/log_capture.hpp"

namespace calyvane::services {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;
using wallpaper::MonitorRect;

// Feeds the translation function directly, without a window or a message loop. Power broadcasts
// answer 1 even when they yield no event, the other handled messages answer 0, and an unhandled
// message is left to the default procedure.
TEST(DisplayMonitorWndProc, MessagesBecomeEvents) {
  struct Case {
    std::string name;
    std::uint32_t msg;
    std::uintptr_t wparam;
    // The first value tells whether the notice concerns the console display, the second holds its
    // state if the message carried one. Only state 0 turns into a dark display; 2, dimmed, counts
    // as on.
    std::optional<PowerSetting> setting;
    std::optional<DisplayEvent> event;
    std::intptr_t result;
    bool handled;
  };
  const std::vector<Case> cases = {
      {"display change", kWmDisplayChange, 0, {}, DisplayEvent{DisplayEventKind::DisplayChanged}, 0, true},
      {"setting change: nothing", kWmSettingChange, 0, {}, std::nullopt, 0, true},
      {"suspend", kWmPowerBroadcast, kPbtApmSuspend, {}, DisplayEvent{DisplayEventKind::Suspend}, 1, true},
      {"resume", kWmPowerBroadcast, kPbtApmResumeSuspend, {}, DisplayEvent{DisplayEventKind::Resume}, 1, true},
      {"automatic resume", kWmPowerBroadcast, kPbtApmResumeAutomatic, {}, DisplayEvent{DisplayEventKind::Resume}, 1,
       true},
      {"display off", kWmPowerBroadcast, kPbtPowerSettingChange, PowerSetting{true, 0},
       DisplayEvent{DisplayEventKind::MonitorPower, true}, 1, true},
      {"display dimmed counts as on", kWmPowerBroadcast, kPbtPowerSettingChange, PowerSetting{true, 2},
       DisplayEvent{DisplayEventKind::MonitorPower, false}, 1, true},
      {"another power setting", kWmPowerBroadcast, kPbtPowerSettingChange, PowerSetting{false, 0}, std::nullopt, 1,
       true},
      {"a power setting without data", kWmPowerBroadcast, kPbtPowerSettingChange, PowerSetting{true, std::nullopt},
       std::nullopt, 1, true},
      {"lock", kWmWtsSessionChange, kWtsSessionLock, {}, DisplayEvent{DisplayEventKind::Session, true}, 0, true},
      {"unlock", kWmWtsSessionChange, kWtsSessionUnlock, {}, DisplayEvent{DisplayEventKind::Session, false}, 0, true},
      {"another session change", kWmWtsSessionChange, 0x5, {}, std::nullopt, 0, true},
      {"anything else goes to the default", 0x0010, 0, {}, std::nullopt, 0, false},
  };
  for (const auto& c : cases) {
    auto a = display_event_for_message(c.msg, c.wparam, c.setting);
    EXPECT_EQ(a.event, c.event) << c.name;
    EXPECT_EQ(a.result, c.result) << c.name;
    EXPECT_EQ(a.handled, c.handled) << c.name;
  }
}

// Stands in for the desktop around a DisplayMonitor: tests set the bounds the monitor reads, and
// the hooks record repositions and pause reasons. The virtual clock lets settling waits pass
// without real delay.
class DisplayConsumerTest : public ::testing::Test {
 protected:
  DisplayConsumerTest() : previous_filter_(log::current_filter_text()) {
    // The unchanged-bounds message is logged at debug level, so the filter must let it through.
    // The old filter text is saved in the initializer list, before this replacement.
    log::replace_filter(*log::Filter::parse("debug"));
  }
  // The filter is global to the process, so it is put back for the tests that follow.
  ~DisplayConsumerTest() override { log::replace_filter(*log::Filter::parse(previous_filter_)); }
  std::string previous_filter_;
  // The hooks capture the fixture and read its members on each call, so a test may change bounds_
  // after the monitor has been built. The fixture has to outlive the monitor's use of them.
  DisplayMonitorHooks hooks() {
    DisplayMonitorHooks h;
    h.virtual_bounds = [this] { return bounds_; };
    h.reposition = [this] { ++repositions_; };
    h.set_pause_reason = [this](std::uint32_t r, bool on) { pauses_.emplace_back(r, on); };
    h.clock = &clock_;
    return h;
  }
  MonitorRect bounds_{0, 0, 1920, 1080};
  int repositions_ = 0;
  std::vector<std::pair<std::uint32_t, bool>> pauses_;
  sim::VirtualClock clock_;
};

TEST_F(DisplayConsumerTest, OnlyRealBoundsChangesReposition) {
  // The bounds at construction, 1920x1080, are the baseline, which is why the first notice below
  // finds nothing changed.
  DisplayMonitor m(hooks());
  LogCapture logs;
  m.handle({DisplayEventKind::DisplayChanged});
  EXPECT_EQ(repositions_, 0);
  bounds_ = {0, 0, 3200, 1080};  // a monitor added
  m.handle({DisplayEventKind::DisplayChanged});
  m.handle({DisplayEventKind::DisplayChanged});  // the same again
  EXPECT_EQ(repositions_, 1);
  // Only the origin moves. The size stays 3200x1080, so a comparison of width and height alone
  // would miss this change.
  bounds_ = {-1280, 0, 3200, 1080};  // moved, same size
  m.handle({DisplayEventKind::DisplayChanged});
  EXPECT_EQ(repositions_, 2);
  // This is the layout before the latest change, not the current one, which now starts at -1280.
  EXPECT_EQ(m.previous_bounds(), (MonitorRect{0, 0, 3200, 1080}));
  // The text gives sizes only, so the pure move reads as 3200x1080 -> 3200x1080.
  EXPECT_EQ(logs.messages(log::Level::Info, kDisplayTarget),
            (std::vector<std::string>{"Monitor configuration changed: 1920x1080 -> 3200x1080",
                                      "Monitor configuration changed: 3200x1080 -> 3200x1080"}));
  EXPECT_EQ(logs.messages(log::Level::Debug, kDisplayTarget),
            (std::vector<std::string>{"Display change detected but bounds unchanged",
                                      "Display change detected but bounds unchanged"}));
}

// A change that comes as several notices (the output's monitor deleted, a
// moment later the output given a monitor of its own) is read once the
// notices stop: the player goes to the layout after the last one, never to
// the passing one, and a layout that keeps the old bounds still counts.
TEST_F(DisplayConsumerTest, TheLastOfSeveralChangeNoticesWins) {
  struct SteppingClock final : Clock {
    sim::VirtualClock* inner = nullptr;
    std::function<void()> step;  // runs once, during the next wait
    TimePoint now() override { return inner->now(); }
    void sleep_for(Duration d) override {
      inner->sleep_for(d);
      // The exchange empties `step` before running it, so a later wait, including one started by
      // the step's own effects, does not run it again.
      if (auto s = std::exchange(step, nullptr)) s();
    }
  };
  // Both `before` and `after` span 1920x1080 from the origin, because the second monitor in
  // `after` lies inside the first. Comparing the union alone would find no change; the list from
  // the monitors hook is what tells them apart.
  const std::vector<MonitorRect> before{{0, 0, 960, 1080}, {960, 0, 960, 1080}};
  const std::vector<MonitorRect> passing{{960, 0, 960, 1080}};
  const std::vector<MonitorRect> after{{0, 0, 1920, 1080}, {960, 0, 960, 1080}};
  std::vector<MonitorRect> layout = before;
  std::vector<std::vector<MonitorRect>> placed;
  SteppingClock clock;
  clock.inner = &clock_;
  auto h = hooks();
  h.clock = &clock;
  h.monitors = [&] { return layout; };
  // Builds the smallest rectangle around all monitors. The layout must not be empty, since the
  // first entry is the starting value.
  h.virtual_bounds = [&] {
    MonitorRect u = layout.front();
    for (const auto& r : layout) {
      // Right and bottom are taken before x and y move, because the old width and height are
      // relative to the old origin.
      const auto right = std::max(u.x + u.width, r.x + r.width), bottom = std::max(u.y + u.height, r.y + r.height);
      u.x = std::min(u.x, r.x);
      u.y = std::min(u.y, r.y);
      u.width = right - u.x;
      u.height = bottom - u.y;
    }
    return u;
  };
  // Stores the layout in force at the moment of repositioning, so a reaction to the passing layout
  // would show up as an extra entry.
  h.reposition = [&] { placed.push_back(layout); };
  DisplayMonitor m(h);

  layout = passing;
  // Runs while handle() is waiting for the notices to settle: the final layout arrives together
  // with a second notice, queued through send().
  clock.step = [&] {
    layout = after;
    m.send({DisplayEventKind::DisplayChanged});
  };
  // start() is not called, so everything happens on the test's thread and the outcome does not
  // depend on timing.
  m.handle({DisplayEventKind::DisplayChanged});
  EXPECT_EQ(placed, (std::vector<std::vector<MonitorRect>>{after}));

  // Nothing new: no second reposition.
  m.handle({DisplayEventKind::DisplayChanged});
  EXPECT_EQ(placed.size(), 1u);
}

TEST_F(DisplayConsumerTest, ResumeComparesWithTheBoundsBeforeTheSleep) {
  DisplayMonitor m(hooks());
  LogCapture logs;
  const auto t0 = clock_.now();
  m.handle({DisplayEventKind::Suspend});
  m.handle({DisplayEventKind::Resume});
  // The virtual time that passed is exactly the settling wait of the resume; suspending adds none.
  EXPECT_EQ(clock_.now() - t0, kResumeSettle);
  EXPECT_EQ(repositions_, 0);
  m.handle({DisplayEventKind::Suspend});
  // Changed between the two events with no display notice of its own, so the resume alone has to
  // discover it.
  bounds_ = {0, 0, 1280, 1024};  // unplugged during the sleep
  m.handle({DisplayEventKind::Resume});
  EXPECT_EQ(repositions_, 1);
  EXPECT_EQ(logs.messages(log::Level::Info, kDisplayTarget),
            (std::vector<std::string>{"System resumed from sleep", "System resumed from sleep",
                                      "Display configuration changed during sleep: 1920x1080 -> 1280x1024"}));
}

// Each state sets and clears its own reason. The display coming back on while the session is
// locked clears only kPauseDisplayOff, and the lock's reason stays until the unlock.
TEST_F(DisplayConsumerTest, DarkDisplayAndLockedSessionArePauseReasons) {
  DisplayMonitor m(hooks());
  m.handle({DisplayEventKind::MonitorPower, true});
  m.handle({DisplayEventKind::Session, true});
  m.handle({DisplayEventKind::MonitorPower, false});
  m.handle({DisplayEventKind::Session, false});
  EXPECT_EQ(pauses_, (std::vector<std::pair<std::uint32_t, bool>>{
                         {kPauseDisplayOff, true}, {kPauseLocked, true}, {kPauseDisplayOff, false}, {kPauseLocked, false}}));
  EXPECT_EQ(repositions_, 0);
}

// Follows the channel through its life: events before installation are dropped, a second
// installation is refused, queued events are handled before closing ends, and a dispatch after
// closing is reported.
TEST_F(DisplayConsumerTest, TheChannelDeliversInOrderAndReportsItsEnd) {
  auto m = std::make_shared<DisplayMonitor>(hooks());
  LogCapture logs;
  dispatch_display_event({DisplayEventKind::DisplayChanged});  // no monitor installed: dropped
  ASSERT_TRUE(install_display_monitor(m));
  EXPECT_FALSE(install_display_monitor(std::make_shared<DisplayMonitor>(hooks())));
  m->start();
  // Set before the event is queued, so the consumer finds the new bounds when it handles the
  // notice.
  bounds_ = {0, 0, 2560, 1440};
  dispatch_display_event({DisplayEventKind::DisplayChanged});
  dispatch_display_event({DisplayEventKind::Session, true});
  // Because close() returns only after the queue has been worked off, the counters below can be
  // read without waiting or locking.
  m->close();  // what was queued is handled first
  EXPECT_EQ(repositions_, 1);
  EXPECT_EQ(pauses_, (std::vector<std::pair<std::uint32_t, bool>>{{kPauseLocked, true}}));
  // The monitor is still installed but its channel is closed, so this event gives a warning,
  // unlike the silent drop at the start.
  dispatch_display_event({DisplayEventKind::DisplayChanged});
  // The installed monitor is shared by the whole process; left in place, it would make the next
  // test's installation fail.
  uninstall_display_monitor();
  EXPECT_EQ(logs.messages(log::Level::Warn, kDisplayTarget),
            (std::vector<std::string>{"Display monitor channel already initialised",
                                      "Display monitor consumer task exited (channel closed)",
                                      "Failed to dispatch display event: channel closed"}));
}

}  // namespace
}  // namespace calyvane::services

// The Windows window against the simulated desktop: a monitor change, the
// console display's power setting and a session lock reach the consumer.
namespace calyvane::services {
namespace {

// Records the order of registrations and, with `fail` set, refuses them. A refused call is
// recorded too.
class RecordingNotifications final : public DisplayNotifications {
 public:
  bool fail = false;
  std::vector<std::string> calls;
  bool register_console_display(win::Hwnd) override {
    calls.push_back("power");
    return !fail;
  }
  bool register_session(win::Hwnd) override {
    calls.push_back("session");
    return !fail;
  }
  void unregister_session(win::Hwnd) override { calls.push_back("unregister"); }
};

// Builds the data of a power setting message: the 16 bytes naming the console display setting,
// then a four-byte value. The zeroed structure leaves the upper bytes at 0, so the first byte
// alone carries the state.
PowerBroadcastSetting console_display(std::uint8_t state) {
  PowerBroadcastSetting s{};
  std::memcpy(s.power_setting, kGuidConsoleDisplayState, 16);
  s.data_length = 4;
  s.data[0] = state;
  return s;
}

TEST_F(DisplayConsumerTest, TheWindowsWindowTurnsMessagesIntoEvents) {
  sim::SimDesktop desk;
  auto h = hooks();
  // Bounds come from the simulated desktop here, so adding a monitor there changes what the
  // consumer compares.
  h.virtual_bounds = [&desk] { return wallpaper::virtual_screen_bounds(desk); };
  auto monitor = std::make_shared<DisplayMonitor>(std::move(h));
  ASSERT_TRUE(install_display_monitor(monitor));
  monitor->start();
  RecordingNotifications notes;
  LogCapture logs;
  // The monitor is installed and started first, so events from the window have somewhere to go
  // from its first message on.
  const auto window = create_display_monitor_window(desk, notes);
  ASSERT_NE(window, 0u);
  EXPECT_EQ(desk.class_name(window), std::optional<std::string>("CalyvaneDisplayMonitor"));
  EXPECT_EQ(desk.window_text(window), "Calyvane Display Monitor");
  EXPECT_FALSE(desk.is_window_visible(window));
  EXPECT_EQ(notes.calls, (std::vector<std::string>{"power", "session"}));

  // The rectangle is given by its edges: the new monitor runs from x 1920 to 3200, widening the
  // desktop from 1920 to 3200 while the height stays 1080.
  desk.add_monitor({{1920, 0, 3200, 1024}, 96, false});
  desk.pump();
  auto off = console_display(0);
  auto other = console_display(0);
  // Changing one byte of the identifier is enough to make it another setting. Its state is also 0,
  // so only the identifier check keeps it from counting as a dark display.
  other.power_setting[0] ^= 0xFF;  // some other power setting
  // The message carries only a pointer, so both structures must stay alive until the pump below
  // has delivered it.
  desk.post_message(window, kWmPowerBroadcast, kPbtPowerSettingChange, reinterpret_cast<std::intptr_t>(&other));
  desk.post_message(window, kWmPowerBroadcast, kPbtPowerSettingChange, reinterpret_cast<std::intptr_t>(&off));
  desk.post_message(window, kWmWtsSessionChange, kWtsSessionLock, 0);
  desk.pump();
  // Destroying the window is what unregisters the session notice; the monitor is closed only
  // afterwards, so the queued events are handled before the checks.
  ASSERT_TRUE(desk.destroy_window(window));
  monitor->close();
  uninstall_display_monitor();

  EXPECT_EQ(repositions_, 1);
  EXPECT_EQ(pauses_, (std::vector<std::pair<std::uint32_t, bool>>{{kPauseDisplayOff, true}, {kPauseLocked, true}}));
  EXPECT_EQ(notes.calls.back(), "unregister");
  // Order matters in these messages: the service announces itself, the window is created, and only
  // then does a monitor change get reported.
  const auto info = logs.messages(log::Level::Info, kDisplayTarget);
  EXPECT_EQ(info.front(), "Initializing display monitor service");
  EXPECT_EQ(info.at(1), fmt::format("Display monitor window created: HWND({:#x})", window));
  EXPECT_EQ(info.at(2), "Monitor configuration changed: 1920x1080 -> 3200x1080");
}

// Losing the power or session notices costs only those events, so the window is still created.
// Without a window class there is no window, and the function returns 0.
TEST(DisplayMonitorWindow, FailuresAreLoggedAndOnlyAMissingWindowEndsTheThread) {
  sim::SimDesktop desk;
  RecordingNotifications notes;
  notes.fail = true;
  LogCapture logs;
  EXPECT_NE(create_display_monitor_window(desk, notes), 0u);
  // Makes just the next class registration fail. The second call then stops before asking for
  // notifications, which is why the warnings below end with the class and do not repeat the first
  // two.
  desk.fail_next("register_window_class", 1, 5);
  EXPECT_EQ(create_display_monitor_window(desk, notes), 0u);
  EXPECT_EQ(logs.messages(log::Level::Warn, kDisplayTarget),
            (std::vector<std::string>{"RegisterPowerSettingNotification failed", "WTSRegisterSessionNotification failed",
                                      "Failed to register window class"}));
}

}  // namespace
}  // namespace calyvane::services
