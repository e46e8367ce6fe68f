// A scan of a library folder holding 1000 small videos (CALYVANE_BENCH_CLIPS
// sets another count), against the bound of running ffprobe alone on every
// file with the same parallelism (four at a time). The scan also draws a
// thumbnail per file with ffmpeg; the third figure runs both programs per
// file the way a scan does, without the library around them, and the fourth
// has a shell loop run them four at a time, with nothing of ours around
// them at all. The last pair tells what starting a child costs here: a
// program that does nothing, started four at a time by us and by the shell.
// The clips are made once and kept under the build folder.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "commands/local_videos/local_videos.hpp"
#include "platform/process.hpp"
#include "platform/program_lookup.hpp"
#include "services/json_writer.hpp"
#include "support/video_clips.hpp"

namespace {

namespace fs = std::filesystem;
using namespace calyvane;

const int kFiles = [] {
  const char* n = std::getenv("CALYVANE_BENCH_CLIPS");
  return n && std::atoi(n) > 0 ? std::atoi(n) : 1000;
}();

// <build>/bench-library/local_videos with kFiles copies of one clip.
fs::path bench_library_root() {
  static const fs::path root = [] {
    auto exe = platform::running_executable_path();
    fs::path r = (exe ? exe->parent_path() : fs::temp_directory_path()) / "bench-library";
    const auto folder = r / "local_videos";
    fs::create_directories(folder);
    const auto seed = r / "seed.mp4";
    if (!fs::exists(seed)) testing::make_clip(seed, "mp4", 0.3);
    for (int i = 0; i < kFiles; ++i) {
      const auto f = folder / ("clip-" + std::to_string(i) + ".mp4");
      if (!fs::exists(f)) fs::copy_file(seed, f);
    }
    // Clips of an earlier run with more of them.
    for (int i = kFiles;; ++i) {
      std::error_code ec;
      if (!fs::remove(folder / ("clip-" + std::to_string(i) + ".mp4"), ec)) break;
    }
    return r;
  }();
  return root;
}

std::vector<fs::path> bench_files() {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(bench_library_root() / "local_videos")) out.push_back(e.path());
  return out;
}

// Runs `job` on every file, four at a time.
template <typename Job>
void four_at_a_time(const std::vector<fs::path>& files, Job job) {
  std::atomic<std::size_t> next{0};
  std::vector<std::jthread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&] {
      for (std::size_t i = next++; i < files.size(); i = next++) job(files[i]);
    });
  }
}

void reset_library(const fs::path& root) {
  flush_json_writes(std::chrono::seconds(10));
  std::error_code ec;
  fs::remove(root / "local_videos_index.json", ec);
  fs::remove_all(root / "thumbnails", ec);
}

void BM_ScanLibraryFolder(benchmark::State& state) {
  const auto root = bench_library_root();
  for (auto _ : state) {
    state.PauseTiming();
    reset_library(root);
    commands::LibraryLoadOptions o;
    o.ffmpeg = "ffmpeg";
    o.ffprobe = "ffprobe";
    auto library = commands::load_local_library(root, o);
    state.ResumeTiming();
    auto added = commands::scan_local_videos_folder(*library);
    benchmark::DoNotOptimize(added);
    if (!added || added->size() != static_cast<std::size_t>(kFiles)) state.SkipWithError("scan did not add every file");
  }
  reset_library(root);
}
BENCHMARK(BM_ScanLibraryFolder)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_FfprobeEachFileBound(benchmark::State& state) {
  const auto files = bench_files();
  for (auto _ : state) {
    four_at_a_time(files, [](const fs::path& f) {
      auto r = platform::run_process(platform::ProcessSpec{
          "ffprobe", {"-v", "quiet", "-print_format", "json", "-show_format", "-show_streams", f.native()}, {}, {}});
      benchmark::DoNotOptimize(r);
    });
  }
}
BENCHMARK(BM_FfprobeEachFileBound)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_FfprobeAndThumbnailEachFileBound(benchmark::State& state) {
  const auto files = bench_files();
  const fs::path thumbs = bench_library_root() / "bound-thumbs";
  fs::create_directories(thumbs);
  for (auto _ : state) {
    four_at_a_time(files, [&](const fs::path& f) {
      auto r = platform::run_process(platform::ProcessSpec{
          "ffprobe", {"-v", "quiet", "-print_format", "json", "-show_format", "-show_streams", f.native()}, {}, {}});
      benchmark::DoNotOptimize(r);
      auto t = platform::run_process(platform::ProcessSpec{
          "ffmpeg",
          {"-nostdin", "-y", "-ss", "0.03", "-i", f.native(), "-vframes", "1", "-vf", "scale=320:-1", "-q:v", "2",
           (thumbs / (f.stem().string() + ".jpg")).native()},
          {},
          {}});
      benchmark::DoNotOptimize(t);
    });
  }
  fs::remove_all(thumbs);
}
BENCHMARK(BM_FfprobeAndThumbnailEachFileBound)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same two programs per file, four at a time, by a shell loop.
void BM_ShellLoopProbeAndThumbnailPeer(benchmark::State& state) {
  const auto folder = bench_library_root() / "local_videos";
  const fs::path thumbs = bench_library_root() / "shell-thumbs";
  fs::create_directories(thumbs);
  const std::string cmd = "cd '" + folder.string() + "' && ls | xargs -P4 -I{} sh -c " +
                          "'ffprobe -v quiet -print_format json -show_format -show_streams \"$1\" >/dev/null; " +
                          "ffmpeg -nostdin -y -loglevel quiet -ss 0.03 -i \"$1\" -vframes 1 -vf scale=320:-1 -q:v 2 " +
                          "\"" + thumbs.string() + "/$1.jpg\"' _ {}";
  for (auto _ : state) benchmark::DoNotOptimize(std::system(cmd.c_str()));
  fs::remove_all(thumbs);
}
BENCHMARK(BM_ShellLoopProbeAndThumbnailPeer)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Starting a program that does nothing, twice per file, four at a time: by
// us, and by the shell.
void BM_StartChildrenFourAtATime(benchmark::State& state) {
  const auto files = bench_files();
  for (auto _ : state) {
    four_at_a_time(files, [](const fs::path&) {
      for (int i = 0; i < 2; ++i) benchmark::DoNotOptimize(platform::run_process(platform::ProcessSpec{"true", {}, {}, {}}));
    });
  }
}
BENCHMARK(BM_StartChildrenFourAtATime)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_StartChildrenFourAtATimeShellPeer(benchmark::State& state) {
  const std::string cmd = "seq " + std::to_string(2 * kFiles) + " | xargs -P4 -n1 true";
  for (auto _ : state) benchmark::DoNotOptimize(std::system(cmd.c_str()));
}
BENCHMARK(BM_StartChildrenFourAtATimeShellPeer)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
