// Callers of the JSON writer must never wait for the disk: enqueuing is a
// hand-over of bytes already serialised.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "services/json_writer.hpp"
#include "settings/settings_store.hpp"
#include "support/temp_dir.hpp"

namespace {

void BM_EnqueueJsonWrite(benchmark::State& state) {
  calyvane::testing::TempDir dir;
  calyvane::DebouncedJsonWriter writer;
  const std::string body(static_cast<size_t>(state.range(0)), 'x');
  const auto target = dir / "cache_index.json";
  for (auto _ : state) writer.enqueue(target, body);
  writer.flush(std::chrono::seconds(5));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_EnqueueJsonWrite)->Arg(1 << 10)->Arg(1 << 16);

// One setting changed and the whole file saved (temp, fsync, rename).
void BM_SettingsSetAndSave(benchmark::State& state) {
  calyvane::testing::TempDir dir;
  auto store = calyvane::SettingsStore::load(dir / "calyvane-settings.json");
  for (int i = 0; i < 50; ++i) (void)store->set("key" + std::to_string(i), std::string(200, 'v'));
  int n = 0;
  for (auto _ : state) benchmark::DoNotOptimize(store->set("scene", {{"speed", ++n}}));
}
BENCHMARK(BM_SettingsSetAndSave);

}  // namespace
