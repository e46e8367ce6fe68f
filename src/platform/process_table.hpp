#pragma once
// The processes of the machine as the resource view reads them: a snapshot
// of ids, parents and executable names, and per process its CPU time and
// resident memory. Linux reads /proc.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace calyvane::platform {

struct ProcessEntry {
  std::int64_t pid = 0;
  std::int64_t parent = 0;
  std::string name;
};

struct ProcessSample {
  std::uint64_t cpu_100ns = 0;  // kernel + user time
  std::uint64_t memory_bytes = 0;  // resident set
};

Result<std::vector<ProcessEntry>> process_snapshot();
// None when the process is gone or cannot be read.
std::optional<ProcessSample> sample_process(std::int64_t pid);
std::int64_t own_process_id();
unsigned logical_processor_count();

// One /proc/<pid>/stat line read into an entry and a sample (the name may
// hold spaces and parentheses); none when it does not parse.
struct StatLine {
  ProcessEntry entry;
  ProcessSample sample;
};
std::optional<StatLine> parse_proc_stat(std::string_view line, long ticks_per_second, long page_size);

}  // namespace calyvane::platform
