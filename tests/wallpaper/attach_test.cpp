// Re-attachment after a display change: the hosts get one supervisor pass,
// the player's window is embedded again, or the player is started again on
// the same source (paused as it was), and a launch or stop that came in
// meanwhile wins over the reposition's record.
#include "wallpaper/attach.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "platform/sim/sim_desktop.hpp"
#include "platform/sim/virtual_clock.hpp"
#include "services/mpv/mpv_channel.hpp"
#include "services/mpv/mpv_state.hpp"
#include "services/pause_reasons.hpp"
#include "support/fake_mpv.hpp"
#include "support/log_capture.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace calyvane::wallpaper {
namespace {

using namespace std::chrono_literals;

// Running: there, and not a zombie (a player whose guard was killed with its
// group is left for the system to reap).
bool alive(std::uint32_t pid) {
  // An ended process has no stat file, so the read fails and it counts as not running.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (pid == 0 || !std::getline(stat, line)) return false;
  // The process name stands in parentheses and may itself contain spaces or a closing one, so the
  // last one is searched for. In "12 (mpv) S 1" the state letter is two places after it. A line
  // too short to hold a state counts as running.
  const auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'Z';
}

// Player windows get handles from 0x1000 up, so this one can never be mistaken for a player's.
constexpr win::Hwnd kTarget = 0x77;

// The desktop's wallpaper window and the players' windows, by pid: every
// player has one unless the test took it away.
class RecordingWindows final : public platform::PlayerWindows {
 public:
  std::vector<std::uint32_t> gone;  // pids whose window vanished
  // Target first, then the player's window, in the order of the calls.
  std::vector<std::pair<win::Hwnd, win::Hwnd>> embeds;
  // Called within embed, after the call is recorded, so a test can change the state in the middle
  // of a reposition.
  std::function<void()> on_embed;
  // When false, default_target still succeeds but gives no window, which is different from an
  // error.
  bool has_target = true;

  std::vector<std::string> display_args(std::optional<win::Hwnd>) override { return {}; }
  std::optional<win::Hwnd> find_window(std::uint32_t pid) override {
    if (std::find(gone.begin(), gone.end(), pid) != gone.end()) return std::nullopt;
    // The handle is derived from the pid, so a test can tell from it which player was embedded.
    return win::Hwnd{0x1000 + pid};
  }
  Result<void> embed(win::Hwnd target, win::Hwnd window) override {
    embeds.emplace_back(target, window);
    if (on_embed) on_embed();
    return {};
  }
  Result<std::optional<win::Hwnd>> default_target() override {
    return has_target ? std::optional<win::Hwnd>(kTarget) : std::nullopt;
  }
  bool is_desktop_target(win::Hwnd t) override { return t == kTarget; }
};

class RepositionTest : public ::testing::Test {
 protected:
  RepositionTest() {
    // Pause reasons are global to the process, so one left over from another test would make a
    // player here start paused.
    for (auto r : {services::kPauseCovered, services::kPauseDisplayOff, services::kPauseLocked, services::kPauseUser})
      services::change_pause_reason(r, false);
    windows_ = std::make_shared<RecordingWindows>();
    // The null outputs let the player run without a screen or sound device.
    player_ = std::make_shared<mpv::MpvState>(windows_, mpv::MpvProfile{.vo = "null", .ao = "null"}, &clock_);
  }
  ~RepositionTest() override {
    // Stops the player process before its state is dropped, also when a test ended early.
    mpv::stop_and_remove_player(*player_);
    services::change_pause_reason(services::kPauseDisplayOff, false);
  }
  std::uint32_t launch(std::string source = "a.mp4") {
    EXPECT_TRUE(mpv::replace_mpv_instance(*player_, {.embed_target = kTarget, .source = std::move(source)}));
    return installed_pid();
  }
  // Takes the player's lock itself and gives 0 when none is installed. The tests close the scope
  // of their own lock before they call it.
  std::uint32_t installed_pid() {
    std::lock_guard lock(player_->mu);
    return player_->process ? player_->process->pid : 0;
  }
  bool installed_paused() {
    std::lock_guard lock(player_->mu);
    return player_->process && player_->process->paused;
  }
  // Without hosts and without a callback, only the player's part of the reposition runs.
  void reposition() { reposition_wallpaper({nullptr, {}, player_.get()}); }

  testing::FakeMpvScope fake_;
  sim::VirtualClock clock_;
  std::shared_ptr<RecordingWindows> windows_;
  std::shared_ptr<mpv::MpvState> player_;
};

TEST_F(RepositionTest, APresentWindowIsEmbeddedAgainWithoutRestart) {
  const auto pid = launch();
  // The launch embeds the window as well; clearing the list leaves only what the reposition does.
  windows_->embeds.clear();
  reposition();
  EXPECT_EQ(installed_pid(), pid);
  EXPECT_TRUE(alive(pid));
  ASSERT_EQ(windows_->embeds.size(), 1u);
  EXPECT_EQ(windows_->embeds[0], std::make_pair(kTarget, win::Hwnd{0x1000 + pid}));
  // Still the one start from the launch, so the player was not replaced.
  EXPECT_EQ(fake_.starts().size(), 1u);
}

TEST_F(RepositionTest, AVanishedWindowRestartsThePlayerOnItsSourcePausedAsItWas) {
  const auto pid = launch("b.mp4");
  {
    std::lock_guard lock(player_->mu);
    // Paused directly, with no pause reason raised, so the new player can be paused only because
    // the old one was.
    ASSERT_TRUE(mpv::pause_mpv(*player_->process));
  }
  windows_->gone.push_back(pid);
  testing::LogCapture logs;
  reposition();
  const auto next = installed_pid();
  // Both checks are needed: 0, for no player, would also differ from the old pid.
  EXPECT_NE(next, 0u);
  EXPECT_NE(next, pid);
  EXPECT_FALSE(alive(pid));
  EXPECT_TRUE(installed_paused());
  EXPECT_EQ(fake_.starts().size(), 2u);
  {
    std::lock_guard lock(player_->mu);
    EXPECT_EQ(player_->process->source, std::optional<std::string>("b.mp4"));
  }
  EXPECT_EQ(logs.messages(log::Level::Warn, mpv::kLogTarget),
            std::vector<std::string>{"🔁 MPV window gone after display change; re-launching b.mp4"});
}

TEST_F(RepositionTest, ARelaunchedPlayerComesBackPausedWhileAReasonHolds) {
  const auto pid = launch();
  windows_->gone.push_back(pid);
  // The opposite of the test above: the player was running, and the reason alone makes its
  // successor start paused.
  services::change_pause_reason(services::kPauseDisplayOff, true);
  reposition();
  EXPECT_NE(installed_pid(), pid);
  EXPECT_TRUE(installed_paused());
  EXPECT_TRUE(player_->overlay_paused.load());
}

TEST_F(RepositionTest, ALaunchOrStopDuringTheRepositionWins) {
  const auto pid = launch();
  // A stop comes in while the window is being embedded.
  windows_->on_embed = [this] { ++player_->launch_generation; };
  reposition();
  EXPECT_EQ(installed_pid(), 0u);
  // The process ends in its own time, so it is given up to a second of real time.
  for (int i = 0; i < 100 && alive(pid); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(alive(pid)) << "the reposition's record was released";
}

TEST_F(RepositionTest, NoWallpaperWindowOrNoPlayerLeavesThePlayerAlone) {
  reposition();  // nothing installed: nothing happens
  EXPECT_EQ(installed_pid(), 0u);
  const auto pid = launch();
  windows_->embeds.clear();
  windows_->has_target = false;
  reposition();
  EXPECT_EQ(installed_pid(), pid);
  // With no wallpaper window to embed into, the reposition neither embeds nor restarts the player.
  EXPECT_TRUE(windows_->embeds.empty());
}

// The hosts: one supervisor pass, with its give-up result handed on.
TEST(RepositionHosts, OnePassAgainstTheNewLayout) {
  testing::TempDir dir;
  testing::ScopedEnv data("CALYVANE_DATA_DIR", dir.path().string());
  std::filesystem::create_directories(dir.path() / "appdata");
  sim::SimDesktop desk;
  // Starts no process: it notes the rectangle argument of each spawn, so the list shows how many
  // hosts were started and for which layout.
  struct Launcher final : HostLauncher {
    std::vector<std::string> rects;
    std::expected<std::unique_ptr<HostProcess>, std::string> spawn(const std::filesystem::path&,
                                                                   const std::vector<std::string>& args) override {
      rects.push_back(args[1]);
      struct P final : HostProcess {
        std::uint32_t pid() const override { return 1; }
        // The fake host never ends by itself, so a second spawn can come only from the changed
        // layout.
        bool ended() override { return false; }
        void kill() override {}
        bool wait(std::chrono::milliseconds) override { return true; }
      };
      return std::make_unique<P>();
    }
  };
  // The test keeps its own share of the launcher, because env is moved into the hosts and the
  // recorded rectangles are read afterwards.
  auto launcher = std::make_shared<Launcher>();
  SupervisorEnv env;
  env.displays = make_win_host_displays(desk);
  env.launcher = launcher;
  env.clock = &desk.clock();
  env.executable = [] { return std::filesystem::path("/opt/calyvane/calyvane"); };
  WallpaperHost hosts(std::move(env));
  hosts.start_hosts();
  ASSERT_TRUE(desk.change_monitor(desk.monitor_handles()[0], {0, 0, 2560, 1440}, 96));
  int emitted = 0;
  // The null player leaves only the hosts' part to run.
  reposition_wallpaper({&hosts, [&](const HostPassResult&) { ++emitted; }, nullptr});
  // One spawn for the old layout and one for the new: the pass replaces the host whose monitor
  // grew, and does so once.
  EXPECT_EQ(launcher->rects, (std::vector<std::string>{"--rect=0,0,1920,1080", "--rect=0,0,2560,1440"}));
  EXPECT_EQ(emitted, 1);
}

}  // namespace
}  // namespace calyvane::wallpaper
