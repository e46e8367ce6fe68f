// What one change of the local library costs the user who made it, beside
// the plain durable replace of an index of the same size in the same folder
// (a temporary file written, forced to disk and renamed over the target),
// in the same run. A change answers only once its index is written, forced
// to disk and renamed into place; the folder's flush is shared between
// changes. Changes come back to back, as a user's clicks through the list
// do: nothing waits for the disk to go quiet between them.
//
//   plain       write, fsync, rename of the index's bytes
//   plain+dir   the same and the folder flushed after each
//   favourite   toggle_local_video_favorite: the whole index written
//   delete      delete_local_video of an entry (files left on disk)
//
// The series take turns within each iteration, so a busy disk or a noisy
// neighbour weighs on all of them alike; the figures are medians, and the
// ratios to the plain replace are the ones to judge (the goal is at most
// 1.2). The index starts with 332 entries (about 190 KB) and the deletes
// bring it down to 32: about 105 KB on the middle iteration. The plain replace writes the
// index as it stands at each iteration.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "commands/local_videos/library_state.hpp"
#include "commands/local_videos/local_videos.hpp"
#include "services/json_writer.hpp"
#include "settings/settings_store.hpp"
#include "plain_write.hpp"
#include "support/temp_dir.hpp"

namespace calyvane {
namespace {

using bench::median_ms;
using bench::plain_replace;
using bench::timed_ms;

std::string entry_id(int i) { return fmt::format("{:08x}-0000-4000-8000-000000000000", i); }

void BM_LibraryIndexChanges(benchmark::State& state) {
  testing::TempDir dir;
  const auto local = dir / "local";
  std::filesystem::create_directories(local / "local_videos");
  // Entries whose files are outside any folder that exists: kept by the
  // load, and a delete leaves nothing to remove from disk.
  commands::LocalVideoMap videos;
  constexpr int kEntries = 32;
  const int deletes = static_cast<int>(state.max_iterations);
  for (int i = 0; i < kEntries + deletes; ++i) {
    commands::LocalVideo v;
    v.id = entry_id(i);
    v.file_path = fmt::format("/nonexistent-calyvane-bench/videos/holiday clip number {:04}.mp4", i);
    v.file_name = fmt::format("holiday clip number {:04}.mp4", i);
    v.title = fmt::format("Holiday clip number {:04}", i);
    v.duration = 63.5;
    v.width = 1920;
    v.height = 1080;
    v.file_size = 48'000'000;
    v.thumbnail = (local / "thumbnails" / (v.id + ".jpg")).string();
    v.added_at = 1'700'000'000;
    videos.emplace(v.id, std::move(v));
  }
  testing::write_text(local / commands::kIndexFileName, commands::serialize_library_index(videos));
  commands::LibraryLoadOptions options;
  options.find_tools = nullptr;
  auto library = commands::load_local_library(local, options);
  if (library->library.videos.size() != videos.size()) {
    state.SkipWithError("the index did not load whole");
    return;
  }
  const auto plain_target = local / "plain_index.json";
  double bytes_middle = 0;

  std::vector<double> plain, plain_dir, favourite, removed;
  int n = 0;
  for (auto _ : state) {
    const std::string index_text = commands::serialize_library_index(library->library.videos);
    if (n == deletes / 2) bytes_middle = static_cast<double>(index_text.size());
    plain.push_back(timed_ms([&] { benchmark::DoNotOptimize(plain_replace(plain_target, index_text, false)); }));
    plain_dir.push_back(timed_ms([&] { benchmark::DoNotOptimize(plain_replace(plain_target, index_text, true)); }));
    const std::string id = entry_id(n % kEntries);
    favourite.push_back(timed_ms([&] {
      if (!commands::toggle_local_video_favorite(*library, id)) state.SkipWithError("toggle failed");
    }));
    const std::string gone = entry_id(kEntries + n);
    removed.push_back(timed_ms([&] {
      if (!commands::delete_local_video(*library, gone, false)) state.SkipWithError("delete failed");
    }));
    ++n;
  }
  (void)SettingsStore::wait_for_folder_flushes(std::chrono::seconds(5));
  const double p = median_ms(plain);
  state.counters["plain_ms"] = p;
  state.counters["plain_dir_ms"] = median_ms(plain_dir);
  state.counters["favourite_ms"] = median_ms(favourite);
  state.counters["delete_ms"] = median_ms(removed);
  state.counters["favourite_vs_plain"] = p > 0 ? median_ms(favourite) / p : 0;
  state.counters["delete_vs_plain"] = p > 0 ? median_ms(removed) / p : 0;
  state.counters["index_bytes_middle"] = bytes_middle;
}
BENCHMARK(BM_LibraryIndexChanges)->Iterations(300)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace calyvane
