// Throughput of unpacking the video member of a catalog ZIP download
// (extract_video_from_zip: the reader, the decoder and the 8 KiB copy to
// disk) against `bsdtar -x` of the same member from the same archive, for
// a 64 MiB member compressed with Deflate by `zip` and stored. The figure
// to watch is `ratio` (ours / bsdtar, in bytes per second; 1 is parity).
// Deflate64 has no bsdtar figure (libarchive cannot read it); its own
// throughput is reported beside. Archives are made once under the build
// folder.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>

#include "commands/catalog_zip.hpp"
#include "platform/process.hpp"
#include "platform/program_lookup.hpp"

namespace {

namespace fs = std::filesystem;
using namespace calyvane;

constexpr std::size_t kMemberBytes = 64u << 20;

fs::path bench_root() {
  static const fs::path root = [] {
    auto exe = platform::running_executable_path();
    fs::path r = (exe ? exe->parent_path() : fs::temp_directory_path()) / "bench-zip";
    fs::create_directories(r / "src");
    const auto member = r / "src" / "Loop.mp4";
    if (!fs::exists(member) || fs::file_size(member) != kMemberBytes) {
      // Half noise, half repeats of earlier data: about what video
      // containers compress to.
      std::mt19937 gen(11);
      std::string data;
      data.reserve(kMemberBytes);
      while (data.size() < kMemberBytes) {
        std::string block(4096, '\0');
        for (auto& c : block) c = static_cast<char>(gen() & 0xFF);
        data += block;
        if (data.size() > 65536) data += data.substr(data.size() - 40000 - (gen() % 20000), 4096);
      }
      data.resize(kMemberBytes);
      std::ofstream(member, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
    }
    const auto make = [&](const std::string& name, std::string program, std::vector<std::string> args) {
      if (fs::exists(r / name)) return;
      platform::run_process(platform::ProcessSpec{std::move(program), std::move(args), {}, r / "src"});
    };
    make("deflate.zip", "zip", {"-q", "-6", (r / "deflate.zip").string(), "Loop.mp4"});
    make("stored.zip", "zip", {"-q", "-0", (r / "stored.zip").string(), "Loop.mp4"});
    make("deflate64.zip", "7z", {"a", "-bso0", "-bsp0", "-tzip", "-mm=Deflate64", "-mx=5", (r / "deflate64.zip").string(),
                                 "Loop.mp4"});
    return r;
  }();
  return root;
}

// Seconds for one extraction by us (the archive is copied first, since a
// successful extraction deletes it).
double ours_once(const fs::path& archive) {
  const auto work = bench_root() / "ours";
  fs::remove_all(work);
  fs::create_directories(work);
  const auto part = work / "Sea Loop_42.mp4.part";
  fs::copy_file(archive, part);
  const auto t0 = std::chrono::steady_clock::now();
  auto out = commands::extract_video_from_zip(part, work);
  const auto t1 = std::chrono::steady_clock::now();
  if (!out || fs::file_size(*out) != kMemberBytes) return -1;
  return std::chrono::duration<double>(t1 - t0).count();
}

double bsdtar_once(const fs::path& archive) {
  const auto work = bench_root() / "bsdtar";
  fs::remove_all(work);
  fs::create_directories(work);
  const auto t0 = std::chrono::steady_clock::now();
  auto run = platform::run_process(
      platform::ProcessSpec{"bsdtar", {"-x", "-f", archive.string(), "-C", work.string(), "Loop.mp4"}, {}, {}});
  const auto t1 = std::chrono::steady_clock::now();
  if (!run || !run->status.success() || fs::file_size(work / "Loop.mp4") != kMemberBytes) return -1;
  return std::chrono::duration<double>(t1 - t0).count();
}

void compare(benchmark::State& state, const char* archive_name) {
  const auto archive = bench_root() / archive_name;
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    const double a = ours_once(archive), b = bsdtar_once(archive);
    if (a < 0 || b < 0) {
      state.SkipWithError("extraction failed");
      return;
    }
    ours += a;
    theirs += b;
    state.SetIterationTime(a);
  }
  const double n = static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(kMemberBytes * state.iterations()));
  state.counters["ours_MiB/s"] = kMemberBytes / (1 << 20) / (ours / n);
  state.counters["bsdtar_MiB/s"] = kMemberBytes / (1 << 20) / (theirs / n);
  state.counters["ratio"] = theirs / ours;
}

void BM_ZipExtractDeflateVsBsdtar(benchmark::State& state) { compare(state, "deflate.zip"); }
BENCHMARK(BM_ZipExtractDeflateVsBsdtar)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ZipExtractStoredVsBsdtar(benchmark::State& state) { compare(state, "stored.zip"); }
BENCHMARK(BM_ZipExtractStoredVsBsdtar)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ZipExtractDeflate64(benchmark::State& state) {
  const auto archive = bench_root() / "deflate64.zip";
  for (auto _ : state) {
    const double a = ours_once(archive);
    if (a < 0) {
      state.SkipWithError("extraction failed");
      return;
    }
    state.SetIterationTime(a);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(kMemberBytes * state.iterations()));
}
BENCHMARK(BM_ZipExtractDeflate64)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
