// The fullscreen detection runs every 200-500 ms in the application and every
// 300 ms in each host; this measures one full pass with sampling against a
// busy desktop (the simulation's own cost included).
#include <benchmark/benchmark.h>

#include "platform/sim/sim_desktop.hpp"
#include "desktop/fullscreen_detect.hpp"

namespace {

using namespace calyvane;

void BM_DetectFullscreenSampling(benchmark::State& state) {
  sim::SimDesktop desktop({.monitors = {{.rect = {0, 0, 1920, 1080}, .primary = true, .taskbar = true},
                                        {.rect = {1920, 0, 3840, 1080}}}});
  const int windows = static_cast<int>(state.range(0));
  for (int i = 0; i < windows; ++i) {
    const int x = (i * 97) % 3600, y = (i * 53) % 900;
    desktop.add_window({.rect = {x, y, x + 300, y + 200}});
  }
  // Two side-by-side windows cover both monitors, so every region is sampled.
  desktop.add_window({.rect = {0, 0, 1920, 1080}});
  desktop.add_window({.rect = {1920, 0, 3840, 1080}});
  desktop.set_foreground(0);
  for (auto _ : state) benchmark::DoNotOptimize(wallpaper::detect_fullscreen(desktop, std::nullopt, 0));
}
BENCHMARK(BM_DetectFullscreenSampling)->Arg(8)->Arg(64)->Arg(256);

}  // namespace
