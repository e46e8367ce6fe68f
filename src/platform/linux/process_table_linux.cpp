/*
 * Turns Linux's /proc text into process entries (pid, parent, name) and samples (CPU time,
 * resident memory). The snapshot walks the numbered directories and the sample reads a single pid,
 * but both send the stat line through the same parser and keep the half they need. Nothing is held
 * between calls, so a process listed by a snapshot may have ended before it is sampled, and the
 * sample is then empty.
 */
#include "platform/process_table.hpp"

#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace calyvane::platform {

namespace {

std::optional<std::string> read_stat(std::int64_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  if (!in) return std::nullopt;
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  return line;
}

long ticks() {
  const long t = ::sysconf(_SC_CLK_TCK);
  return t > 0 ? t : 100;
}

long page() {
  const long p = ::sysconf(_SC_PAGESIZE);
  return p > 0 ? p : 4096;
}

}  // namespace

std::optional<StatLine> parse_proc_stat(std::string_view line, long ticks_per_second, long page_size) {
  const auto open = line.find('(');
  // The name may itself hold parentheses, so it ends at the last ")" of the line: "7 (a) b) S 1
  // ..." gives the name "a) b".
  const auto close = line.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  StatLine out;
  auto head = line.substr(0, open);
  while (!head.empty() && head.back() == ' ') head.remove_suffix(1);
  if (std::from_chars(head.data(), head.data() + head.size(), out.entry.pid).ec != std::errc()) return std::nullopt;
  out.entry.name = std::string(line.substr(open + 1, close - open - 1));
  // Fields after the name, numbered from 3 (state) as proc(5) does.
  std::istringstream rest{std::string(line.substr(close + 1))};
  std::vector<std::string> fields;
  for (std::string f; rest >> f;) fields.push_back(f);
  // Field 24 is the highest one read below and sits at index 21, so 22 entries are enough for
  // every lookup.
  if (fields.size() < 22) return std::nullopt;
  // Takes the field's number, not its index: field 4 is fields[1]. A negative value becomes 0
  // instead of wrapping to a huge unsigned one.
  auto number = [&](std::size_t field) -> std::optional<std::uint64_t> {
    const auto& text = fields[field - 3];
    std::int64_t v = 0;
    if (std::from_chars(text.data(), text.data() + text.size(), v).ec != std::errc()) return std::nullopt;
    return v < 0 ? 0 : static_cast<std::uint64_t>(v);
  };
  auto parent = number(4);
  auto utime = number(14), stime = number(15), rss = number(24);
  if (!parent || !utime || !stime || !rss) return std::nullopt;
  out.entry.parent = static_cast<std::int64_t>(*parent);
  // Multiplying before dividing keeps the fractions of a second: 250 ticks at 100 per second give
  // 25,000,000 units, which is 2.5 s. The tick rate must not be 0.
  out.sample.cpu_100ns = (*utime + *stime) * 10'000'000ULL / static_cast<std::uint64_t>(ticks_per_second);
  // The resident set is counted in pages, hence the page size.
  out.sample.memory_bytes = *rss * static_cast<std::uint64_t>(page_size);
  return out;
}

Result<std::vector<ProcessEntry>> process_snapshot() {
  std::error_code ec;
  std::filesystem::directory_iterator it("/proc", ec);
  if (ec) return fail_message("process snapshot failed: " + ec.message());
  std::vector<ProcessEntry> out;
  for (const auto& dir : it) {
    const auto name = dir.path().filename().string();
    std::int64_t pid = 0;
    // Names such as "self" or "meminfo" do not start with a number and are skipped.
    if (std::from_chars(name.data(), name.data() + name.size(), pid).ec != std::errc()) continue;
    auto line = read_stat(pid);
    if (!line) continue;  // ended meanwhile
    if (auto stat = parse_proc_stat(*line, ticks(), page())) out.push_back(std::move(stat->entry));
  }
  return out;
}

std::optional<ProcessSample> sample_process(std::int64_t pid) {
  auto line = read_stat(pid);
  if (!line) return std::nullopt;
  auto stat = parse_proc_stat(*line, ticks(), page());
  if (!stat) return std::nullopt;
  return stat->sample;
}

std::int64_t own_process_id() { return ::getpid(); }

unsigned logical_processor_count() { return std::thread::hardware_concurrency(); }

}  // namespace calyvane::platform
