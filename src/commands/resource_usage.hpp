#pragma once
// How much processor time and memory the application costs: its whole
// process tree (the program, its web views, the wallpaper hosts, the player,
// any helper that runs) measured over 600 ms, in totals and one group per
// executable name, largest memory first.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "platform/process_table.hpp"

namespace calyvane::commands {

inline constexpr std::chrono::milliseconds kUsageInterval{600};

// Where the figures come from (tests put a table in place of /proc).
struct ProcessSource {
  std::function<Result<std::vector<platform::ProcessEntry>>()> snapshot;
  std::function<std::optional<platform::ProcessSample>(std::int64_t pid)> sample;
  std::function<std::int64_t()> own_pid;
  std::function<unsigned()> cores;
  std::function<void(std::chrono::milliseconds)> wait;
};

ProcessSource system_process_source();

// The own process first, then every descendant found through parent links.
std::vector<platform::ProcessEntry> process_tree(const std::vector<platform::ProcessEntry>& table, std::int64_t own);

Result<nlohmann::json> get_resource_usage(const ProcessSource& source = system_process_source());

}  // namespace calyvane::commands
