// The player's control channel through the real socket: the round trip of a
// property query (median and 99th percentile), and what the paused player
// costs in CPU while the wallpaper sits still.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "commands/mpv.hpp"
#include "platform/process.hpp"
#include "services/mpv/mpv_channel.hpp"
#include "services/mpv/mpv_state.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using namespace calyvane;

// Fixture for both benchmarks: ok turns true only after the clip was made, the launch succeeded
// and the pause went through, so a caller must check it before touching state.
struct Player {
  testing::TempDir dir;
  std::shared_ptr<mpv::MpvState> state;
  bool ok = false;

  Player() {
    ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    // Both lavfi inputs are endless, so -t 2 is what ends the encode: 2 s at 25 frames per second,
    // about 50 frames.
    platform::ProcessSpec make{
        .program = "ffmpeg",
        .args = {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-f",
                 "lavfi", "-i", "sine", "-t", "2", "-c:v", "mpeg4", "-c:a", "aac", "-shortest",
                 (dir / "clip.mp4").string()}};
    auto made = platform::run_process(make, {.time_limit = 60s});
    // Leaves state null and ok false, which the destructor relies on to know there is nothing to
    // stop.
    if (!made || !made->status.success()) return;
    state = std::make_shared<mpv::MpvState>(std::make_shared<platform::OwnWindowPlayerWindows>(),
                                            mpv::MpvProfile{.vo = "null", .ao = "null"});
    // The && order matters: the pause is tried only once the launch has succeeded.
    ok = commands::mpv_launch(*state, commands::VideoLaunchEnv{.roots = {dir.path()}}, (dir / "clip.mp4").string(),
                              std::nullopt, std::nullopt).has_value() &&
         commands::mpv_pause(*state).has_value();
  }
  ~Player() {
    // Runs before the members are destroyed, so the folder holding the clip still exists while the
    // player is stopped. A failed launch comes through here too, since state is already set by
    // then.
    if (state) mpv::stop_and_remove_player(*state);
  }
};

void BM_PropertyRoundTrip(benchmark::State& st) {
  Player p;
  if (!p.ok) {
    st.SkipWithError("mpv or ffmpeg unavailable");
    return;
  }
  // Held for the whole loop, and declared after p so that it is released before p's destructor
  // runs.
  std::lock_guard lock(p.state->mu);
  auto& record = *p.state->process;
  std::vector<double> us;
  for (auto _ : st) {
    auto t0 = std::chrono::steady_clock::now();
    auto v = mpv::get_mpv_property(record, "time-pos");
    auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(v);
    us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  std::sort(us.begin(), us.end());
  st.counters["median_us"] = us[us.size() / 2];
  // With 2000 samples this is index 1980 of the sorted times, and the median above is index 1000.
  st.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}
BENCHMARK(BM_PropertyRoundTrip)->Iterations(2000)->Unit(benchmark::kMicrosecond);

double cpu_seconds(std::uint32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  // The program name sits in parentheses and may itself hold spaces or a closing parenthesis, so
  // only the last one marks its end.
  auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  // Skips the parenthesis and the space after it, so the first word read is field 3, where the
  // loop starts counting. Fields 14 and 15 are the user and system time in clock ticks.
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15; ++i) {
    rest >> field;
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

void BM_PausedPlayerCpu(benchmark::State& st) {
  Player p;
  if (!p.ok) {
    st.SkipWithError("mpv or ffmpeg unavailable");
    return;
  }
  const auto pid = p.state->process->pid;
  std::this_thread::sleep_for(1500ms);  // past the start-up work
  double percent = 0;
  for (auto _ : st) {
    const double c0 = cpu_seconds(pid);
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(2s);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // CPU seconds over elapsed seconds, with one full core as 100: 0.04 s used in 2 s gives 2
    // percent. Each pass overwrites the value, which suits the single iteration registered below.
    percent = 100.0 * (cpu_seconds(pid) - c0) / wall;
  }
  st.counters["cpu_percent"] = percent;
}
BENCHMARK(BM_PausedPlayerCpu)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
