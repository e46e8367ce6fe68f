// The page-level saving benchmark's peer (bench/page_saves.sh): the plain
// durable replace of a file, made by a process of its own as it would do it,
// with nothing of ours in between: a temporary file written, forced to disk
// and renamed over the target, COUNT times back to back.
//
//   calyvane_plain_saves TARGET SOURCE COUNT [END_BYTES] [--sync-folder] [--every-ms=P]
//
// With --every-ms the replaces keep a rhythm instead: one starts every P
// milliseconds (the process sleeps out the rest of each period), the rhythm
// of a page that makes its next call when the last one is answered. A disk
// and a host that get a moment's rest between two replaces make the next
// one dearer than one made back to back (on this project's virtual machines
// by a quarter to a half after a rest of 1.5 ms, up to twice after 3 ms,
// whether the process sleeps or spins meanwhile), and no save a page waits
// for can be made back to back: the paced peer is the plain replace in the
// page's state. Its figures are the replaces' own times, the sleeps left out.
//
// Each replace writes the bytes of SOURCE; with END_BYTES the length shrinks
// in even steps from the whole of SOURCE on the first replace to END_BYTES
// on the last (the peer of a series of deletes, whose file shrinks as it
// goes). --sync-folder flushes the folder after every rename as well.
// Prints one line: "count=N bytes=B median_ms=M mean_ms=A p90_ms=P
// blocks=B1_B2_...", the figures the page's side reports: the median of the
// means of blocks of ten replaces in a row, the mean, the 90th percentile of
// single replaces, and the means of the blocks one by one.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "plain_write.hpp"

int main(int argc, char** argv) {
  using namespace calyvane::bench;
  std::vector<std::string_view> args(argv + 1, argv + argc);
  bool sync_folder = false;
  double every_ms = 0;
  std::erase_if(args, [&](std::string_view a) {
    if (a == "--sync-folder") return sync_folder = true;
    if (a.starts_with("--every-ms=")) {
      const std::string text(a.substr(11));
      char* end = nullptr;
      every_ms = std::strtod(text.c_str(), &end);
      if (text.empty() || *end != '\0') every_ms = -1;  // refused below
      return true;
    }
    return false;
  });
  if (args.size() < 3 || args.size() > 4 || every_ms < 0 || every_ms > 10000) {
    std::fputs("usage: calyvane_plain_saves TARGET SOURCE COUNT [END_BYTES] [--sync-folder] [--every-ms=P]\n", stderr);
    return 2;
  }
  const std::filesystem::path target(args[0]);
  std::ifstream in{std::string(args[1]), std::ios::binary};
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const long count = std::strtol(std::string(args[2]).c_str(), nullptr, 10);
  const std::size_t end_bytes = args.size() == 4 ? std::strtoul(std::string(args[3]).c_str(), nullptr, 10) : bytes.size();
  if (!in.good() && !in.eof()) {
    std::fprintf(stderr, "calyvane_plain_saves: cannot read %s\n", std::string(args[1]).c_str());
    return 1;
  }
  if (count < 1 || end_bytes > bytes.size()) {
    std::fputs("calyvane_plain_saves: COUNT must be at least 1 and END_BYTES at most the source's size\n", stderr);
    return 2;
  }
  constexpr long kBlock = 10;
  std::vector<double> ms;
  std::vector<double> blocks;
  ms.reserve(static_cast<std::size_t>(count));
  double total_bytes = 0;
  auto block_start = std::chrono::steady_clock::now();
  const auto start = block_start;
  const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double, std::milli>(every_ms));
  double block_ms = 0;  // the replaces' own time in the block (paced)
  for (long i = 0; i < count; ++i) {
    if (every_ms > 0) std::this_thread::sleep_until(start + period * i);
    const double share = count > 1 ? static_cast<double>(i) / static_cast<double>(count - 1) : 0.0;
    const auto length = bytes.size() - static_cast<std::size_t>(share * static_cast<double>(bytes.size() - end_bytes));
    const std::string part(bytes.data(), length);
    bool ok = true;
    ms.push_back(timed_ms([&] { ok = plain_replace(target, part, sync_folder); }));
    if (!ok) {
      std::fprintf(stderr, "calyvane_plain_saves: cannot replace %s\n", target.c_str());
      return 1;
    }
    total_bytes += static_cast<double>(length);
    block_ms += ms.back();
    if ((i + 1) % kBlock == 0) {
      const auto now = std::chrono::steady_clock::now();
      blocks.push_back(every_ms > 0 ? block_ms / kBlock
                                    : std::chrono::duration<double, std::milli>(now - block_start).count() / kBlock);
      block_start = now;
      block_ms = 0;
    }
  }
  double total = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (every_ms > 0) {
    total = 0;
    for (const double m : ms) total += m;
  }
  std::vector<double> sorted = ms;
  std::sort(sorted.begin(), sorted.end());
  std::string each;
  for (const double b : blocks) {
    if (!each.empty()) each += '_';
    each += std::to_string(b);
  }
  std::printf("count=%ld bytes=%.0f median_ms=%.3f mean_ms=%.3f p90_ms=%.3f blocks=%s\n", count,
              total_bytes / static_cast<double>(count), median_ms(blocks.empty() ? ms : blocks),
              total / static_cast<double>(count), sorted[sorted.size() * 9 / 10], each.c_str());
  return 0;
}
