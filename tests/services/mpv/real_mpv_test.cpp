// The real player on a two-second clip made in the test: channel, playback
// state, pause, seek, volume cap, end without loop, clean stop, and quick
// successive launches.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <map>
#include <future>
#include <sstream>
#include <thread>

#include "commands/mpv.hpp"
#include "logging/log.hpp"
#include "platform/process.hpp"
#include "platform/program_lookup.hpp"
#include "services/mpv/mpv_channel.hpp"
#include "services/mpv/mpv_state.hpp"
#include "support/log_capture.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace calyvane::commands {
namespace {

using namespace std::chrono_literals;

class RealMpv : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!platform::find_program_on_search_path("mpv") || !platform::find_program_on_search_path("ffmpeg")) return;
    media_ = new testing::TempDir();
    platform::ProcessSpec spec{
        .program = "ffmpeg",
        .args = {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-f",
                 "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t", "2", "-c:v", "mpeg4", "-c:a", "aac",
                 "-shortest", (*media_ / "clip.mp4").string()}};
    auto r = platform::run_process(spec, {.time_limit = 60s});
    ok_ = r && r->status.success();
  }
  static void TearDownTestSuite() {
    delete media_;
    media_ = nullptr;
  }
  void SetUp() override {
    if (!ok_) GTEST_SKIP() << "mpv or ffmpeg unavailable";
  }

  std::shared_ptr<mpv::MpvState> make_state() {
    auto s = std::make_shared<mpv::MpvState>(std::make_shared<platform::OwnWindowPlayerWindows>(),
                                             mpv::MpvProfile{.vo = "null", .ao = "null"});
    s->playback_limit = 3s;  // no empty polls on a loaded machine
    return s;
  }
  std::string clip() const { return (*media_ / "clip.mp4").string(); }

  // Polls until `pred` holds for the playback answer (or the limit passes).
  template <typename P>
  nlohmann::json poll_until(mpv::MpvState& s, P pred, std::chrono::milliseconds limit = 5s) {
    auto end = std::chrono::steady_clock::now() + limit;
    nlohmann::json pb;
    do {
      pb = mpv_get_playback(s);
      if (pred(pb)) return pb;
      std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < end);
    return pb;
  }

  testing::TempDir runtime_;
  testing::ScopedEnv xdg_{"XDG_RUNTIME_DIR", runtime_.path().string()};
  testing::ScopedEnv mpv_path_{"CALYVANE_MPV_PATH", std::nullopt};
  static inline testing::TempDir* media_ = nullptr;
  static inline bool ok_ = false;
};

double num(const nlohmann::json& v) { return v.is_number() ? v.get<double>() : -1; }

TEST_F(RealMpv, PlaysPausesSeeksCapsVolumeEndsAndStopsCleanly) {
  testing::LogCapture logs;
  auto state = make_state();
  ASSERT_TRUE(mpv_launch(*state, VideoLaunchEnv{{media_->path()}, nullptr}, clip(), std::nullopt, std::nullopt));

  auto pb = poll_until(*state, [](auto& p) { return p["duration"].is_number() && num(p["position"]) > 0.05; });
  EXPECT_EQ(pb["running"], true);
  EXPECT_NEAR(num(pb["duration"]), 2.0, 0.15);
  const double p1 = num(pb["position"]);
  pb = poll_until(*state, [&](auto& p) { return num(p["position"]) > p1 + 0.1; });
  EXPECT_GT(num(pb["position"]), p1) << "time-pos grows";

  ASSERT_TRUE(mpv_pause(*state));
  std::this_thread::sleep_for(100ms);
  const double held = num(mpv_get_playback(*state)["position"]);
  std::this_thread::sleep_for(300ms);
  pb = mpv_get_playback(*state);
  EXPECT_EQ(pb["paused"], true);
  EXPECT_NEAR(num(pb["position"]), held, 0.02) << "pause holds the position";

  ASSERT_TRUE(mpv_seek(*state, 0.5));
  pb = poll_until(*state, [](auto& p) { return std::abs(num(p["position"]) - 0.5) < 0.05; });
  EXPECT_NEAR(num(pb["position"]), 0.5, 0.05);

  ASSERT_TRUE(mpv_set_volume(*state, 150));
  {
    std::lock_guard lock(state->mu);
    EXPECT_EQ(*mpv::get_mpv_property(*state->process, "volume", 2s), std::optional<double>(100.0));
  }

  ASSERT_TRUE(mpv_set_loop(*state, false));
  ASSERT_TRUE(mpv_seek(*state, 1.6));
  ASSERT_TRUE(mpv_resume(*state));
  pb = poll_until(*state, [](auto& p) { return p["ended"] == true; });
  EXPECT_EQ(pb["ended"], true) << "loop off lets the clip end";

  std::string socket;
  {
    std::lock_guard lock(state->mu);
    socket = state->process->pipe_name;
  }
  ASSERT_TRUE(platform::ipc_endpoint_exists(socket));
  ASSERT_TRUE(mpv_stop(*state));
  auto warnings = logs.messages(log::Level::Warn, "MPV");
  EXPECT_EQ(std::count(warnings.begin(), warnings.end(), "⚠️  MPV still running, force killing..."), 0);
  auto infos = logs.messages(log::Level::Info, "MPV");
  EXPECT_NE(std::find(infos.begin(), infos.end(), "✅ MPV exited gracefully: exit status: 0"), infos.end());
  EXPECT_FALSE(platform::ipc_endpoint_exists(socket));
}

TEST_F(RealMpv, TwoLaunchesAMomentApartLeaveOnePlayer) {
  auto state = make_state();
  std::vector<std::uint32_t> pids;
  auto first = std::async(std::launch::async, [&] { return mpv_launch(*state, VideoLaunchEnv{{media_->path()}, nullptr}, clip(), std::nullopt, std::nullopt); });
  std::this_thread::sleep_for(100ms);
  auto second = mpv_launch(*state, VideoLaunchEnv{{media_->path()}, nullptr}, clip(), std::nullopt, std::nullopt);
  ASSERT_TRUE(second) << second.error().text();
  ASSERT_TRUE(first.get());
  std::uint32_t kept = 0;
  {
    std::lock_guard lock(state->mu);
    ASSERT_TRUE(state->process);
    kept = state->process->pid;
  }
  EXPECT_EQ(mpv::current_mpv_pid(), kept);
  // Our descendants (each child runs under a guard that leads its group):
  // only the kept player is still there.
  struct Proc {
    long ppid;
    std::string name;
    std::string state;
  };
  std::map<long, Proc> procs;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    std::ifstream in(e.path() / "stat");
    std::string stat;
    if (!in || !std::getline(in, stat)) continue;
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    Proc p{0, stat.substr(open + 1, close - open - 1), {}};
    rest >> p.state >> p.ppid;
    procs[std::atol(stat.c_str())] = p;
  }
  auto descends_from_us = [&](long pid) {
    for (int hops = 0; hops < 8 && pid > 1; ++hops) {
      const auto it = procs.find(pid);
      if (it == procs.end()) return false;
      if (it->second.ppid == ::getpid()) return true;
      pid = it->second.ppid;
    }
    return false;
  };
  int players = 0;
  for (const auto& [pid, p] : procs)
    if (p.name == "mpv" && p.state != "Z" && descends_from_us(pid)) ++players;
  EXPECT_EQ(players, 1);
  mpv::stop_and_remove_player(*state);
}

}  // namespace
}  // namespace calyvane::commands
