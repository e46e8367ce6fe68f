// One installed player at a time: superseding launches, a stop during a
// launch, failed launches and embedding, against the stand-in player.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "platform/sim/sim_desktop.hpp"
#include "services/mpv/desktop_player_windows.hpp"
#include "services/mpv/mpv_channel.hpp"
#include "services/mpv/mpv_state.hpp"
#include "support/fake_mpv.hpp"

namespace calyvane::mpv {
namespace {

using namespace std::chrono_literals;
using testing::FakeMpvScope;

bool alive(std::uint32_t pid) { return pid != 0 && ::kill(static_cast<pid_t>(pid), 0) == 0; }

std::shared_ptr<MpvState> own_window_state() {
  return std::make_shared<MpvState>(std::make_shared<platform::OwnWindowPlayerWindows>(),
                                    MpvProfile{.vo = "null", .ao = "null"});
}

// Takes the mutex itself, so it is called without holding it; 0 means that no player is installed.
std::uint32_t installed_pid(MpvState& s) {
  std::lock_guard lock(s.mu);
  return s.process ? s.process->pid : 0;
}

TEST(MpvState, TwoLaunchesApartLeaveOnlyTheSecondPlayer) {
  // The first player is slow to open its channel, so the second request
  // arrives while the first launch is still in flight.
  FakeMpvScope fake("socket_delay 600\n");
  auto state = own_window_state();
  auto first = std::async(std::launch::async, [&] { return replace_mpv_instance(*state, {.source = "a.mp4"}); });
  // Meant to let the first player start with the slow script, well short of its 600 ms delay; the
  // empty script set next is for the second player.
  std::this_thread::sleep_for(100ms);
  fake.script("");
  auto second = replace_mpv_instance(*state, {.source = "b.mp4"});
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_TRUE(first.get());  // superseded launches answer success

  // Two starts show that the first player did run before it was superseded.
  auto starts = fake.starts();
  ASSERT_EQ(starts.size(), 2u);
  std::lock_guard lock(state->mu);
  ASSERT_TRUE(state->process);
  EXPECT_EQ(state->process->source, std::optional<std::string>("b.mp4"));
  EXPECT_TRUE(alive(state->process->pid));
  EXPECT_EQ(current_mpv_pid(), state->process->pid);
  // The two launches used different channels.
  EXPECT_NE(starts[0][5], starts[1][5]);
}

// Own windows whose first launch is held just before its player starts,
// until the test lets it go.
class GatedWindows final : public platform::PlayerWindows {
 public:
  // exchange returns false to the first caller, who is held; later callers see true and pass. This
  // also keeps each promise to one use here, as a second set_value or get_future would throw.
  std::vector<std::string> display_args(std::optional<win::Hwnd>) override {
    if (!held_.exchange(true)) {
      // Signalled before the wait, since the test holds back release() until this arrives.
      reached_.set_value();
      gate_.get_future().wait();
    }
    return {};
  }
  std::optional<win::Hwnd> find_window(std::uint32_t) override { return std::nullopt; }
  Result<void> embed(win::Hwnd, win::Hwnd) override { return fail_message("no desktop"); }
  // A success without a target, which is different from the error that embed gives.
  Result<std::optional<win::Hwnd>> default_target() override { return std::optional<win::Hwnd>{}; }
  bool is_desktop_target(win::Hwnd) override { return false; }

  // To be called once per object, like release(): a promise gives out its future and takes its
  // value a single time. A release() that comes before the wait is not lost.
  std::future<void> first_held() { return reached_.get_future(); }
  void release() { gate_.set_value(); }

 private:
  std::atomic<bool> held_{false};
  std::promise<void> reached_;
  std::promise<void> gate_;
};

TEST(MpvState, TheRecordedIdIsTheInstalledPlayersWhateverOrderTheLaunchesStartIn) {
  // The older launch starts its player after the newer one is installed, as
  // a loaded machine may schedule it: it loses, and stopping its orphan must
  // leave the installed player's id recorded for the crash handler.
  FakeMpvScope fake;
  auto windows = std::make_shared<GatedWindows>();
  auto state = std::make_shared<MpvState>(windows, MpvProfile{.vo = "null", .ao = "null"});
  auto held = windows->first_held();
  auto first = std::async(std::launch::async, [&] { return replace_mpv_instance(*state, {.source = "a.mp4"}); });
  // From here the older launch has begun but has no player yet, so the newer one is sure to
  // install first.
  held.wait();
  auto second = replace_mpv_instance(*state, {.source = "b.mp4"});
  ASSERT_TRUE(second) << second.error().text();
  // Taken before the release, as the value that must not change when the older player starts and
  // is stopped.
  const auto installed = installed_pid(*state);
  ASSERT_TRUE(alive(installed));
  windows->release();
  EXPECT_TRUE(first.get());

  ASSERT_EQ(fake.starts().size(), 2u);
  EXPECT_EQ(installed_pid(*state), installed);
  EXPECT_EQ(current_mpv_pid(), installed);
  EXPECT_TRUE(stop_and_remove_player(*state));
  EXPECT_EQ(current_mpv_pid(), 0u);
}

TEST(MpvState, EveryStopPathOvertakesALaunchInFlight) {
  // The stop comes after about 100 ms, inside the 500 ms before the channel opens.
  FakeMpvScope fake("socket_delay 500\n");
  auto state = own_window_state();
  auto launch = std::async(std::launch::async, [&] { return replace_mpv_instance(*state, {.source = "a.mp4"}); });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(stop_and_remove_player(*state));  // nothing installed yet
  EXPECT_TRUE(launch.get());
  EXPECT_EQ(installed_pid(*state), 0u);
  EXPECT_EQ(current_mpv_pid(), 0u);
  // The orphan was stopped: its channel is gone with it.
  auto starts = fake.starts();
  ASSERT_EQ(starts.size(), 1u);
  // The channel option is the sixth argument, index 5; cutting off its prefix leaves the
  // endpoint's name.
  EXPECT_FALSE(platform::ipc_endpoint_exists(starts[0][5].substr(std::string("--input-ipc-server=").size())));
}

TEST(MpvState, ReplacingStopsTheOldPlayerFirst) {
  FakeMpvScope fake;
  auto state = own_window_state();
  ASSERT_TRUE(replace_mpv_instance(*state, {.source = "a.mp4"}));
  const auto first = installed_pid(*state);
  ASSERT_TRUE(alive(first));
  ASSERT_TRUE(replace_mpv_instance(*state, {.source = "b.mp4"}));
  EXPECT_NE(installed_pid(*state), first);
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(alive(first));
  EXPECT_TRUE(stop_and_remove_player(*state));
  EXPECT_EQ(installed_pid(*state), 0u);
}

TEST(MpvState, AFailedLaunchStaysInstalledUntilTheNextStop) {
  FakeMpvScope fake("exit 4\n");
  auto state = own_window_state();
  auto r = replace_mpv_instance(*state, {.source = "a.mp4"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "MPV exited before pipe creation: exit status: 4");
  std::lock_guard lock(state->mu);
  // The failed record stays in the state together with its child, although the call answered with
  // an error.
  EXPECT_TRUE(state->process && state->process->child);
}

TEST(MpvState, ActivePauseReasonsPauseANewPlayerAtOnce) {
  FakeMpvScope fake;
  auto state = own_window_state();
  state->pause_reasons_active = [] { return true; };
  ASSERT_TRUE(replace_mpv_instance(*state, {.source = "a.mp4"}));
  EXPECT_TRUE(state->overlay_paused.load());
  {
    std::lock_guard lock(state->mu);
    EXPECT_TRUE(state->process->paused);
  }
  stop_and_remove_player(*state);
  auto received = fake.received();
  // The line has to have reached the player; the flags alone would not prove a pause.
  EXPECT_NE(std::find(received.begin(), received.end(), pause_line(true)), received.end());
}

// The simulated desktop, with the player's window appearing there for the
// stand-in's process (or never).
class SimWindows final : public platform::PlayerWindows {
 public:
  SimWindows(sim::SimDesktop& d, bool window_appears) : d_(d), inner_({.desktop = d, .clock = d.clock()}), appears_(window_appears) {}
  std::vector<std::string> display_args(std::optional<win::Hwnd>) override { return {}; }
  // The window is made on the first search, because it needs the player's id, and made_ keeps
  // repeated searches from adding more. The answer comes from the wrapped DesktopPlayerWindows, so
  // its own search is exercised.
  std::optional<win::Hwnd> find_window(std::uint32_t pid) override {
    if (appears_ && !made_) {
      made_ = true;
      d_.add_window({.class_name = "mpv", .pid = pid, .style = win::kWsPopup | win::kWsVisible, .rect = {40, 40, 680, 400}});
    }
    return inner_.find_window(pid);
  }
  Result<void> embed(win::Hwnd t, win::Hwnd w) override { return inner_.embed(t, w); }
  Result<std::optional<win::Hwnd>> default_target() override { return inner_.default_target(); }
  bool is_desktop_target(win::Hwnd t) override { return inner_.is_desktop_target(t); }

 private:
  sim::SimDesktop& d_;
  DesktopPlayerWindows inner_;
  bool appears_;
  bool made_ = false;
};

TEST(MpvState, WindowWaitEmbeddingAndItsFailures) {
  struct Case {
    const char* name;
    bool window_appears;
    bool refuse_parent;
    std::string error_prefix;  // empty: success
    bool player_left_running;
  };
  // In all three cases the record stays in the state. A missing window leaves the player running,
  // while a refused embedding stops it.
  const std::vector<Case> cases = {
      {"embedded", true, false, "", true},
      {"never shows a window", false, false, "MPV window not found after 5s (pid=", true},
      {"embedding fails: the player is stopped", true, true, "SetParent failed: ", false},
  };
  for (const auto& c : cases) {
    FakeMpvScope fake;
    sim::SimDesktop d;
    auto windows = std::make_shared<SimWindows>(d, c.window_appears);
    // The desktop's clock is passed in, so that the five-second window wait is measured on it.
    MpvState state(windows, MpvProfile{.vo = "null", .ao = "null"}, &d.clock());
    if (c.refuse_parent) d.fail_next("set_parent", 1, win::kErrorAccessDenied);
    auto r = replace_mpv_instance(state, {.embed_target = d.shell_workerw(), .source = "a.mp4"});
    if (c.error_prefix.empty()) {
      EXPECT_TRUE(r) << c.name << ": " << r.error().text();
    } else {
      ASSERT_FALSE(r) << c.name;
      // Just a prefix, since the process id that follows differs from run to run.
      EXPECT_TRUE(r.error().text().starts_with(c.error_prefix)) << c.name << ": " << r.error().text();
    }
    std::lock_guard lock(state.mu);
    ASSERT_TRUE(state.process) << c.name;
    EXPECT_EQ(state.process->child.has_value() && alive(state.process->pid), c.player_left_running) << c.name;
  }
}

TEST(MpvState, LaunchIndexesNeverRepeat) {
  auto a = next_launch_index();
  auto b = next_launch_index();
  EXPECT_EQ(b, a + 1);
  EXPECT_NE(*mpv_pipe_name(a), *mpv_pipe_name(b));
}

}  // namespace
}  // namespace calyvane::mpv
