// What one change of the local library costs through its command code,
// beside the plain durable replace of an index of the same size in the same
// folder (a temporary file written, forced to disk and renamed over the
// target), in the same run: the lower bound of the command path, without
// the page's hop (bench/page_saves.sh times the changes through the page
// the user touches; that is the figure to judge). A change answers only once
// its index is written, forced to disk and renamed into place; the folder's
// flush is shared between changes.
//
//   plain       write, fsync, rename of the index's bytes
//   plain+dir   the same and the folder flushed after each
//   favourite   toggle_local_video_favorite: the whole index written
//   delete      delete_local_video of an entry (files left on disk)
//
// Each series runs back to back, a block of calls in a row with nothing
// waited for in between, as a user's clicks through the list come; the
// series take turns block by block, each block started once the folder
// flushes the one before asked for are done (so the library's deferred
// flush lands in its own series, not in the next one). The figures are
// medians, and the ratios to the plain replace are the ones to judge (the
// goal is at most 1.2). The index starts with 332 entries (about 190 KB)
// and the deletes bring it down to 32; the plain replace writes the index
// as it stands at each block.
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
  const int deletes = static_cast<int>(state.max_iterations) * 20;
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
  constexpr int kBlock = 20;
  int toggled = 0;
  int deleted = 0;
  const auto block = [&](std::vector<double>& into, auto&& call) {
    (void)SettingsStore::wait_for_folder_flushes(std::chrono::seconds(5));
    for (int i = 0; i < kBlock; ++i) into.push_back(timed_ms(call));
  };
  for (auto _ : state) {
    const std::string index_text = commands::serialize_library_index(library->library.videos);
    if (bytes_middle == 0 && deleted >= deletes / 2) bytes_middle = static_cast<double>(index_text.size());
    block(plain, [&] { benchmark::DoNotOptimize(plain_replace(plain_target, index_text, false)); });
    block(plain_dir, [&] { benchmark::DoNotOptimize(plain_replace(plain_target, index_text, true)); });
    block(favourite, [&] {
      if (!commands::toggle_local_video_favorite(*library, entry_id(toggled++ % kEntries))) {
        state.SkipWithError("toggle failed");
      }
    });
    block(removed, [&] {
      if (!commands::delete_local_video(*library, entry_id(kEntries + deleted++), false)) {
        state.SkipWithError("delete failed");
      }
    });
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
BENCHMARK(BM_LibraryIndexChanges)->Iterations(15)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace calyvane
