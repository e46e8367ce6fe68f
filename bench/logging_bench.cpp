// Log events per second through the whole layer: the standard-error line
// (sent to /dev/null), the ring, the daily file and the live-feed batch.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>

#include "logging/init_logging.hpp"
#include "logging/levels.hpp"
#include "support/temp_dir.hpp"

namespace calyvane {
namespace {

void BM_LogEventThroughWholeLayer(benchmark::State& state) {
  testing::TempDir dir;
  std::size_t sends = 0;
  LoggingOptions opts;
  opts.logs_dir = dir / "logs";
  opts.filter_text = "info";
  opts.color = false;
  opts.emitter = [&](std::string_view, const nlohmann::json& payload) { sends += payload.size(); };
  // Standard error as /dev/null: the same write and flush per line.
  std::FILE* null_err = std::fopen("/dev/null", "w");
  opts.stderr_sink = [null_err](std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), null_err);
    std::fflush(null_err);
  };
  auto system = init_logging(opts);
  system->manager->set_capture_level(static_cast<std::uint8_t>(state.range(0)));
  std::int64_t n = 0;
  for (auto _ : state) {
    log::info("MPV", "playback position", {{"position", n}, {"path", "/videos/clip.mp4"}});
    ++n;
  }
  system->shutdown();
  std::fclose(null_err);
  benchmark::DoNotOptimize(sends);
  state.SetItemsProcessed(state.iterations());
  state.counters["events/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
// Argument: the capture level; 0 keeps every event in the ring and the file,
// 3 (error) leaves only the standard-error line and the live feed.
BENCHMARK(BM_LogEventThroughWholeLayer)->Arg(0)->Arg(3)->UseRealTime();

// The cost of an event the filter holds back: one atomic load and a compare.
void BM_FilteredOutEvent(benchmark::State& state) {
  log::replace_filter(build_log_filter("info"));
  for (auto _ : state) {
    log::debugf("MPV", "never formatted {}", 42);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FilteredOutEvent);

}  // namespace
}  // namespace calyvane
