// The GIF export of a 5-second section at 480 pixels and 10 frames per
// second from a local 960x540 video: the whole command (source checks,
// conversion with progress, the staged rename, indexing with probe and
// thumbnail), the conversion runner alone, and ffmpeg alone with the same
// filter graph. The ratio of the first to the last is the export's overhead.
// The source is made once and kept under the build folder.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "commands/local_videos/clip_export.hpp"
#include "commands/local_videos/path_checks.hpp"
#include "platform/process.hpp"
#include "platform/program_lookup.hpp"
#include "services/ffmpeg/gif_export.hpp"
#include "services/json_writer.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace calyvane;

constexpr double kStart = 1.0;
constexpr double kDuration = 5.0;

fs::path bench_root() {
  static const fs::path root = [] {
    auto exe = platform::running_executable_path();
    fs::path r = (exe ? exe->parent_path() : fs::temp_directory_path()) / "bench-gif";
    fs::create_directories(r / "source");
    const auto source = r / "source" / "source.mp4";
    if (!fs::exists(source)) {
      platform::RunOptions o;
      o.time_limit = std::chrono::minutes(2);
      (void)platform::run_process(
          platform::ProcessSpec{"ffmpeg",
                                {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                 "testsrc2=size=960x540:rate=30:duration=7", "-c:v", "libx264", "-preset", "veryfast",
                                 "-pix_fmt", "yuv420p", source.string()},
                                {},
                                {}},
          o);
    }
    return r;
  }();
  return root;
}

fs::path source_clip() { return bench_root() / "source" / "source.mp4"; }

void BM_GifExportCommand(benchmark::State& state) {
  const fs::path data = bench_root() / "data";
  fs::remove_all(data);
  commands::set_user_video_roots({bench_root() / "source"});
  commands::LibraryLoadOptions o;
  o.ffmpeg = "ffmpeg";
  o.ffprobe = "ffprobe";
  auto library = commands::load_local_library(data, o);
  YtdlpPathSlot ytdlp{YtdlpPathSlot::Locator([] { return std::optional<fs::path>(); })};
  commands::ClipExportEnv env;
  env.emit = [](std::string_view, const nlohmann::json&) {};
  env.library = library.get();
  env.ytdlp = &ytdlp;
  for (auto _ : state) {
    auto r = commands::save_local_clip_gif(
        env, {source_clip().string(), "0:01", "0:06", "bench", 480u, std::uint8_t{10}, std::nullopt});
    if (!r) state.SkipWithError(r.error().text().c_str());
  }
  flush_json_writes(std::chrono::seconds(5));
  commands::set_user_video_roots({});
}
BENCHMARK(BM_GifExportCommand)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_GifExportRunner(benchmark::State& state) {
  testing::TempDir out;
  for (auto _ : state) {
    auto r = run_gif_export("ffmpeg", source_clip(), out / "out.gif", kStart, kDuration, nullptr,
                            GifOptions{480, 10, 90});
    if (!r) state.SkipWithError(r.error().text().c_str());
  }
}
BENCHMARK(BM_GifExportRunner)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_FfmpegAloneSameFilter(benchmark::State& state) {
  testing::TempDir out;
  const std::vector<std::string> args = {"-nostdin", "-y", "-v", "error", "-ss", "1.000", "-i",
                                         source_clip().string(), "-t", "5.000", "-filter_complex",
                                         gif_filter_graph(GifOptions{480, 10, 90}), (out / "out.gif").string()};
  for (auto _ : state) {
    auto r = platform::run_process(platform::ProcessSpec{"ffmpeg", args, {}, {}});
    if (!r || !r->status.success()) state.SkipWithError("ffmpeg failed");
  }
}
BENCHMARK(BM_FfmpegAloneSameFilter)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
