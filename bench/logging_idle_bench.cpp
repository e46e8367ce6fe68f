// What an idle application pays for its logging layer: the flush thread's
// wake-ups and the CPU time of the process while nothing is logged.
//   wakeups/s   flush-thread wake-ups per second of idle time (0 is the goal)
//   cpu_ms/s    CPU milliseconds the process spent per second of idle time
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <thread>

#include "logging/log_layer.hpp"

namespace calyvane {
namespace {

double process_cpu_ms() {
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
}

void BM_IdleLoggingLayer(benchmark::State& state) {
  auto batch = std::make_shared<PendingLogBatch>();
  LogFlushThread flusher([](std::string_view, const nlohmann::json&) {}, batch);
  const auto idle = std::chrono::milliseconds(state.range(0));
  double seconds = 0;
  double cpu = 0;
  for (auto _ : state) {
    const double cpu_before = process_cpu_ms();
    std::this_thread::sleep_for(idle);
    cpu += process_cpu_ms() - cpu_before;
    seconds += std::chrono::duration<double>(idle).count();
  }
  flusher.stop();
  state.counters["wakeups/s"] = static_cast<double>(batch->flush_wakeups.load()) / seconds;
  state.counters["cpu_ms/s"] = cpu / seconds;
}
BENCHMARK(BM_IdleLoggingLayer)->Arg(1000)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace calyvane
