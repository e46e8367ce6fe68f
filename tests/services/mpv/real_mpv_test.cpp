// The real player on a two-second clip made in the test: channel, playback
// state, pause, seek, volume cap, end without loop, clean stop, quick
// successive launches, and a player that stops reading its channel.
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
#include "support/fake_ytdlp.hpp"
#include "support/temp_dir.hpp"

namespace calyvane::commands {
namespace {

using namespace std::chrono_literals;

// Puts the real player through the mpv_ commands, from launch to stop. ffmpeg makes the clip once
// for the suite, and the tests are skipped if that did not succeed. Each test has its own runtime
// directory and MpvState, polls mpv_get_playback where it waits for a condition, and takes the
// state's mutex to read process directly. The last two tests issue commands from other threads and
// wait for their futures with limits, so a command that blocks shows up as a failure.
class RealMpv : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Leaving early keeps ok_ false, which makes SetUp skip the tests.
    if (!platform::find_program_on_search_path("mpv") || !platform::find_program_on_search_path("ffmpeg")) return;
    media_ = new testing::TempDir();
    // Both inputs are generated by ffmpeg, so no media file is needed; 2 s at 25 frames per second
    // give about 50 small frames with a sine tone.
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
  VideoLaunchEnv env() const { return VideoLaunchEnv{{media_->path()}, nullptr}; }
  static std::uint32_t installed_pid(mpv::MpvState& s) {
    std::lock_guard lock(s.mu);
    return s.process ? s.process->pid : 0;
  }

  // Polls until `pred` holds for the playback answer (or the limit passes).
  template <typename P>
  nlohmann::json poll_until(mpv::MpvState& s, P pred, std::chrono::milliseconds limit = 5s) {
    auto end = std::chrono::steady_clock::now() + limit;
    nlohmann::json pb;
    // Asks at least once, even with a limit of 0. On a timeout the last answer is returned without
    // a failure, so callers check the value again.
    do {
      pb = mpv_get_playback(s);
      if (pred(pb)) return pb;
      std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < end);
    return pb;
  }

  // Has to stand before xdg_, which is built from its path and is destroyed before it.
  testing::TempDir runtime_;
  testing::ScopedEnv xdg_{"XDG_RUNTIME_DIR", runtime_.path().string()};
  // Without an override the player comes from the search path, the same place SetUpTestSuite
  // looked.
  testing::ScopedEnv mpv_path_{"CALYVANE_MPV_PATH", std::nullopt};
  static inline testing::TempDir* media_ = nullptr;
  static inline bool ok_ = false;
};

double num(const nlohmann::json& v) { return v.is_number() ? v.get<double>() : -1; }

TEST_F(RealMpv, PlaysPausesSeeksCapsVolumeEndsAndStopsCleanly) {
  testing::LogCapture logs;
  auto state = make_state();
  ASSERT_TRUE(mpv_launch(*state, VideoLaunchEnv{{media_->path()}, nullptr}, clip(), std::nullopt, std::nullopt));

  // Soon after the launch both values may still be null; playback has begun once the position
  // passes 0.05 s.
  auto pb = poll_until(*state, [](auto& p) { return p["duration"].is_number() && num(p["position"]) > 0.05; });
  EXPECT_EQ(pb["running"], true);
  EXPECT_NEAR(num(pb["duration"]), 2.0, 0.15);
  const double p1 = num(pb["position"]);
  pb = poll_until(*state, [&](auto& p) { return num(p["position"]) > p1 + 0.1; });
  EXPECT_GT(num(pb["position"]), p1) << "time-pos grows";

  ASSERT_TRUE(mpv_pause(*state));
  // Lets the pause take hold before the position is noted. Running playback would then move it by
  // about 0.3 s in 300 ms, far more than the allowed 0.02.
  std::this_thread::sleep_for(100ms);
  const double held = num(mpv_get_playback(*state)["position"]);
  std::this_thread::sleep_for(300ms);
  pb = mpv_get_playback(*state);
  EXPECT_EQ(pb["paused"], true);
  EXPECT_NEAR(num(pb["position"]), held, 0.02) << "pause holds the position";

  // The player is still paused, so the position stays at 0.5 for the poll to find.
  ASSERT_TRUE(mpv_seek(*state, 0.5));
  pb = poll_until(*state, [](auto& p) { return std::abs(num(p["position"]) - 0.5) < 0.05; });
  EXPECT_NEAR(num(pb["position"]), 0.5, 0.05);

  ASSERT_TRUE(mpv_set_volume(*state, 150));
  {
    std::lock_guard lock(state->mu);
    EXPECT_EQ(*mpv::get_mpv_property(*state->process, "volume", 2s), std::optional<double>(100.0));
  }

  // Looping goes off before the resume: from 1.6 about 0.4 s are left, and with looping on the
  // clip would start again.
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
  // No forced kill and an exit status of 0 together show that the player left on its own after the
  // quit command.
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
    // Entries without a readable stat line are skipped: those that are no process, and processes
    // that ended since the listing.
    std::ifstream in(e.path() / "stat");
    std::string stat;
    if (!in || !std::getline(in, stat)) continue;
    const auto open = stat.find('(');
    // The name may itself contain spaces and parentheses, so it runs from the first '(' to the
    // last ')'. In "123 (mpv) S 45" the rest starts two characters on, at "S 45": the state, then
    // the parent's id.
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    Proc p{0, stat.substr(open + 1, close - open - 1), {}};
    rest >> p.state >> p.ppid;
    procs[std::atol(stat.c_str())] = p;
  }
  auto descends_from_us = [&](long pid) {
    // Eight steps leave room for a guard between us and the player, and bound the walk should
    // entries read one after another not fit together.
    for (int hops = 0; hops < 8 && pid > 1; ++hops) {
      const auto it = procs.find(pid);
      if (it == procs.end()) return false;
      if (it->second.ppid == ::getpid()) return true;
      pid = it->second.ppid;
    }
    return false;
  };
  int players = 0;
  // A zombie has already ended and waits to be collected, so it does not count as a player.
  for (const auto& [pid, p] : procs)
    if (p.name == "mpv" && p.state != "Z" && descends_from_us(pid)) ++players;
  EXPECT_EQ(players, 1);
  mpv::stop_and_remove_player(*state);
}

// Ends the player when the test ends, whatever happened: a command stuck in
// a write to it comes back then, so a hang fails the test instead of
// hanging it. Declared after the futures it frees, so it runs first.
struct KillAtEnd {
  std::uint32_t pid;
  ~KillAtEnd() {
    // An id of 0 would send the signal to the test's own process group. SIGKILL also ends a
    // process that is stopped.
    if (pid) ::kill(static_cast<pid_t>(pid), SIGKILL);
  }
};

// Waits without taking the result, so get() can still follow.
template <typename T>
bool ready_within(std::future<T>& f, std::chrono::milliseconds limit) {
  return f.wait_for(limit) == std::future_status::ready;
}

TEST_F(RealMpv, AStoppedPlayerHoldsNoCommandBeyondItsDeadline) {
  auto state = make_state();
  state->playback_limit = mpv::kPropertyLimit;
  ASSERT_TRUE(mpv_launch(*state, env(), clip(), std::nullopt, std::nullopt));
  const auto pid = installed_pid(*state);
  ASSERT_NE(pid, 0u);

  std::future<int> filler;
  std::future<nlohmann::json> poll;
  std::future<Result<nlohmann::json>> pause, volume, stop;
  KillAtEnd kill_at_end{pid};
  ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGSTOP), 0);

  // One-way commands into the stopped player until its socket is full and
  // one of them runs out of time.
  filler = std::async(std::launch::async, [&] {
    // Gives the number of the first command that failed, or 0 if all 20000 went out.
    for (int i = 1; i <= 20000; ++i) {
      if (!mpv_set_volume(*state, static_cast<std::uint8_t>(i % 100))) return i;
    }
    return 0;
  });
  ASSERT_TRUE(ready_within(filler, 20s)) << "a command to a stopped player never came back";
  // More than 1 means that at least one command went out before the first failure; 0 would mean
  // that none failed.
  EXPECT_GT(filler.get(), 1);

  // With the socket full: the poll, and two commands at once, each within
  // its own deadline (generous bounds for a loaded machine).
  poll = std::async(std::launch::async, [&] { return mpv_get_playback(*state); });
  volume = std::async(std::launch::async, [&] { return mpv_set_volume(*state, 30); });
  pause = std::async(std::launch::async, [&] { return mpv_pause(*state); });
  ASSERT_TRUE(ready_within(poll, 3s)) << "the playback poll waited on the stopped player";
  // A silent player still counts as running; the position and duration it did not answer are null.
  EXPECT_EQ(poll.get(), (nlohmann::json{{"running", true}, {"paused", false}, {"position", nullptr},
                                        {"duration", nullptr}, {"ended", false}}));
  ASSERT_TRUE(ready_within(volume, 3s));
  ASSERT_TRUE(ready_within(pause, 3s));
  auto paused = pause.get();
  ASSERT_FALSE(paused);
  EXPECT_TRUE(paused.error().text().starts_with("Failed to write command to MPV pipe: ")) << paused.error().text();
  {
    std::lock_guard lock(state->mu);
    EXPECT_FALSE(state->process->paused) << "a command that did not go out changes nothing";
  }

  // A player that is stopped cannot act on a quit line, so it has to be ended in another way
  // within the limit.
  stop = std::async(std::launch::async, [&] { return mpv_stop(*state); });
  ASSERT_TRUE(ready_within(stop, 5s)) << "stopping a stopped player hung";
  EXPECT_EQ(installed_pid(*state), 0u);
  EXPECT_TRUE(testing::process_gone_soon(static_cast<int>(pid)));
}

TEST_F(RealMpv, APlayerWhoseAnswersNobodyReadsKeepsTakingCommands) {
  auto state = make_state();
  ASSERT_TRUE(mpv_launch(*state, env(), clip(), std::nullopt, std::nullopt));
  std::future<int> burst;
  std::future<nlohmann::json> poll;
  KillAtEnd kill_at_end{installed_pid(*state)};
  // The player answers each of these; nobody asks for the answers.
  burst = std::async(std::launch::async, [&] {
    int sent = 0;
    for (int i = 0; i < 2000; ++i) {
      if (mpv_set_volume(*state, static_cast<std::uint8_t>(i % 100))) ++sent;
    }
    return sent;
  });
  ASSERT_TRUE(ready_within(burst, 30s)) << "the player stopped reading while its answers piled up";
  EXPECT_EQ(burst.get(), 2000);
  poll = std::async(std::launch::async,
                    [&] { return poll_until(*state, [](auto& p) { return p["duration"].is_number(); }); });
  ASSERT_TRUE(ready_within(poll, 10s));
  auto pb = poll.get();
  EXPECT_EQ(pb["running"], true);
  EXPECT_TRUE(pb["duration"].is_number()) << "the player still answers: " << pb.dump();
  {
    std::lock_guard lock(state->mu);
    // The last round has i = 1999, so 99 shows that the final command was applied and that the
    // query found its own reply behind the others.
    EXPECT_EQ(*mpv::get_mpv_property(*state->process, "volume", 2s), std::optional<double>(1999 % 100));
  }
  mpv::stop_and_remove_player(*state);
}

}  // namespace
}  // namespace calyvane::commands
