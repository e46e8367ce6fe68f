/*
 * Samples the processes of the application's tree twice, one interval apart, and turns the growth
 * of their processor time into percentages, summed per executable name and in total. The process
 * table is read once, before the first sample, so a process started during the wait is not
 * counted. The system is reached only through the functions of ProcessSource.
 */
#include "commands/resource_usage.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>

namespace calyvane::commands {

namespace {

// 600 ms in 100-nanosecond units: the interval the percentages are of,
// whatever the real wait was.
constexpr double kIntervalUnits = 6'000'000.0;

// Applied to finished sums only, so rounding errors do not add up.
double round1(double v) { return std::round(v * 10.0) / 10.0; }

struct Group {
  double cpu = 0;
  std::uint64_t memory = 0;
  std::uint32_t count = 0;
};

// The shift gives whole MiB, rounded down.
nlohmann::json process_group_json(const std::string& name, const Group& g) {
  return nlohmann::json{{"name", name}, {"count", g.count}, {"cpuPercent", round1(g.cpu)}, {"memMb", g.memory >> 20}};
}

}  // namespace

ProcessSource system_process_source() {
  ProcessSource s;
  s.snapshot = platform::process_snapshot;
  s.sample = platform::sample_process;
  s.own_pid = platform::own_process_id;
  s.cores = platform::logical_processor_count;
  s.wait = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  return s;
}

std::vector<platform::ProcessEntry> process_tree(const std::vector<platform::ProcessEntry>& table, std::int64_t own) {
  // A process id seen twice keeps its later entry.
  std::map<std::int64_t, const platform::ProcessEntry*> by_pid;
  for (const auto& e : table) by_pid[e.pid] = &e;
  std::vector<platform::ProcessEntry> tree;
  // The own process gets an entry even when the table lacks it, with parent 0 and a fixed name.
  auto self = by_pid.find(own);
  tree.push_back({own, self != by_pid.end() ? self->second->parent : 0,
                  self != by_pid.end() ? self->second->name : std::string("calyvane")});
  // Keeps a loop in the parent links, such as 10 under 20 and 20 under 10, from being walked
  // forever.
  std::set<std::int64_t> seen{own};
  std::vector<std::int64_t> stack{own};
  while (!stack.empty()) {
    const auto parent = stack.back();
    stack.pop_back();
    for (const auto& [pid, e] : by_pid) {
      if (e->parent == parent && !seen.contains(pid)) {
        seen.insert(pid);
        tree.push_back(*e);
        stack.push_back(pid);
      }
    }
  }
  return tree;
}

Result<nlohmann::json> get_resource_usage(const ProcessSource& source) {
  CALYVANE_TRY(auto table, source.snapshot());
  const auto tree = process_tree(table, source.own_pid());
  std::unordered_map<std::int64_t, platform::ProcessSample> first;
  // A process that cannot be sampled here or after the wait is left out of groups and totals.
  for (const auto& e : tree) {
    if (auto s = source.sample(e.pid)) first.emplace(e.pid, *s);
  }
  source.wait(kUsageInterval);
  unsigned cores = source.cores();
  // Keeps the division below from having a zero divisor.
  if (cores == 0) cores = 1;
  double total_cpu = 0;
  std::uint64_t total_memory = 0;
  std::vector<std::string> order;
  std::map<std::string, Group> groups;
  for (const auto& e : tree) {
    auto before = first.find(e.pid);
    if (before == first.end()) continue;
    auto after = source.sample(e.pid);
    if (!after) continue;
    // A counter that did not grow counts as no time used.
    const auto delta = after->cpu_100ns > before->second.cpu_100ns ? after->cpu_100ns - before->second.cpu_100ns : 0;
    // 100 means all cores busy: 6,000,000 units on 4 cores give 25.
    const double percent = static_cast<double>(delta) * 100.0 / (cores * kIntervalUnits);
    total_cpu += percent;
    total_memory += after->memory_bytes;
    auto [it, fresh] = groups.try_emplace(e.name);
    if (fresh) order.push_back(e.name);
    it->second.cpu += percent;
    it->second.memory += after->memory_bytes;
    ++it->second.count;
  }
  std::vector<nlohmann::json> processes;
  for (const auto& name : order) processes.push_back(process_group_json(name, groups[name]));
  // Groups with equal whole MiB keep the order in which the tree first named them.
  std::stable_sort(processes.begin(), processes.end(), [](const nlohmann::json& a, const nlohmann::json& b) {
    auto mem = [](const nlohmann::json& j) -> std::uint64_t {
      auto it = j.find("memMb");
      return it != j.end() && it->is_number_integer() ? it->get<std::uint64_t>() : 0;
    };
    return mem(a) > mem(b);
  });
  // Totals come from the unrounded sums: two groups of 1.5 MiB show 1 each, but 3 in total.
  return nlohmann::json{{"totalCpuPercent", round1(total_cpu)},
                        {"totalMemMb", total_memory >> 20},
                        {"cores", cores},
                        {"processes", processes}};
}

}  // namespace calyvane::commands
