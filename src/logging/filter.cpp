#include "logging/filter.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

namespace calyvane::log {

namespace {

std::string_view trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

std::optional<int> level_from_name(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "off") return -1;
  if (lower == "error") return static_cast<int>(Level::Error);
  if (lower == "warn") return static_cast<int>(Level::Warn);
  if (lower == "info") return static_cast<int>(Level::Info);
  if (lower == "debug") return static_cast<int>(Level::Debug);
  if (lower == "trace") return static_cast<int>(Level::Trace);
  return std::nullopt;
}

bool valid_target(std::string_view t) {
  if (t.empty()) return false;
  return std::none_of(t.begin(), t.end(), [](char c) {
    return c == ' ' || c == '\t' || c == '=' || c == ',' || static_cast<unsigned char>(c) < 0x20;
  });
}

// A directive for "a" covers "a" and "a::anything", never "ab".
bool covers(std::string_view directive, std::string_view target) {
  if (target.size() < directive.size() || target.substr(0, directive.size()) != directive) return false;
  return target.size() == directive.size() || target.substr(directive.size(), 2) == "::";
}

}  // namespace

Result<Filter> Filter::parse(std::string_view text) {
  Filter f;
  f.text_ = std::string(text);
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t comma = text.find(',', pos);
    if (comma == std::string_view::npos) comma = text.size();
    const std::string_view piece = trim(text.substr(pos, comma - pos));
    pos = comma + 1;
    if (piece.empty()) continue;
    const std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos) {
      if (auto lvl = level_from_name(piece)) {
        f.default_level_ = *lvl;
      } else if (valid_target(piece)) {
        f.directives_.push_back({std::string(piece), static_cast<int>(Level::Trace)});
      } else {
        return fail_message("invalid filter directive '" + std::string(piece) + "'");
      }
      continue;
    }
    const std::string_view target = trim(piece.substr(0, eq));
    const std::string_view level = trim(piece.substr(eq + 1));
    const auto lvl = level_from_name(level);
    if (!valid_target(target) || !lvl) {
      return fail_message("invalid filter directive '" + std::string(piece) + "'");
    }
    // A later directive for the same target replaces the earlier one.
    std::erase_if(f.directives_, [&](const Directive& d) { return d.target == target; });
    f.directives_.push_back({std::string(target), *lvl});
  }
  std::stable_sort(f.directives_.begin(), f.directives_.end(),
                   [](const Directive& a, const Directive& b) { return a.target.size() > b.target.size(); });
  f.max_level_ = f.default_level_;
  for (const auto& d : f.directives_) f.max_level_ = std::max(f.max_level_, d.level);
  return f;
}

int Filter::level_for(std::string_view target) const {
  for (const auto& d : directives_) {
    if (covers(d.target, target)) return d.level;
  }
  return default_level_;
}

// --- the process-wide filter -------------------------------------------------

namespace {

// The filter in force, read on every log call without a lock, and replaced
// now and then by the log commands. A replaced filter is freed once no
// reader can still hold it: readers announce themselves in one of two
// counters (chosen by the current phase) for the few instructions they use
// the filter, and a replacement flips the phase twice, waiting each time for
// the counter of the old phase to drain. The slot itself is never destroyed,
// so threads that still log while the process exits never meet freed memory.
struct FilterSlot {
  std::atomic<const Filter*> current;
  std::atomic<unsigned> phase{0};
  std::atomic<long> readers[2] = {0, 0};
  std::mutex writer_mutex;  // one replacement at a time
  std::atomic<std::uint64_t> freed{0};

  FilterSlot() { current.store(new Filter(*Filter::parse("info")), std::memory_order_seq_cst); }

  void wait_for_readers() {
    for (int flip = 0; flip < 2; ++flip) {
      const unsigned old = phase.fetch_xor(1, std::memory_order_seq_cst) & 1u;
      while (readers[old].load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
    }
  }
};

FilterSlot& slot() {
  static FilterSlot* s = new FilterSlot();
  return *s;
}

// Holds the filter in force for the duration of one check.
class FilterReader {
 public:
  explicit FilterReader(FilterSlot& s) : s_(s), phase_(s.phase.load(std::memory_order_seq_cst) & 1u) {
    s_.readers[phase_].fetch_add(1, std::memory_order_seq_cst);
    filter_ = s_.current.load(std::memory_order_seq_cst);
  }
  ~FilterReader() { s_.readers[phase_].fetch_sub(1, std::memory_order_release); }
  FilterReader(const FilterReader&) = delete;
  FilterReader& operator=(const FilterReader&) = delete;
  const Filter& operator*() const { return *filter_; }

 private:
  FilterSlot& s_;
  unsigned phase_;
  const Filter* filter_;
};

}  // namespace

void replace_filter(Filter filter) {
  FilterSlot& s = slot();
  auto* next = new Filter(std::move(filter));
  std::lock_guard lock(s.writer_mutex);
  const Filter* old = s.current.exchange(next, std::memory_order_seq_cst);
  s.wait_for_readers();
  delete old;
  s.freed.fetch_add(1, std::memory_order_relaxed);
}

std::uint64_t replaced_filters_freed() { return slot().freed.load(std::memory_order_relaxed); }

std::string current_filter_text() {
  FilterReader f(slot());
  return (*f).text();
}

int current_max_level() {
  FilterReader f(slot());
  return (*f).max_level();
}

bool enabled(Level level, std::string_view target) {
  FilterReader f(slot());
  return (*f).enabled(level, target);
}

}  // namespace calyvane::log
