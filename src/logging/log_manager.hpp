#pragma once
// The shared state of the program's logging system: the ring of the last
// entries, the capture level and the daily file in use. Shared by the log
// layer, the log commands and the diagnostics bundle; each part sits behind
// its own lock and no method holds two of them.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string_view>
#include <vector>

#include "logging/log_clock.hpp"
#include "logging/log_entry.hpp"

namespace calyvane {

class LogManager {
 public:
  static constexpr std::string_view kManagedStateName = "LogManager";
  static constexpr std::size_t kMaxEntries = 1000;

  // The day file starts as today's (nothing is opened).
  explicit LogManager(std::filesystem::path logs_dir, const log::Clock& clock = log::system_clock(),
                      std::size_t max_entries = kMaxEntries);

  const std::filesystem::path& logs_dir() const { return logs_dir_; }
  const log::Clock& clock() const { return clock_; }
  std::size_t max_entries() const { return max_entries_; }

  // --- the ring, oldest first
  void push_entry(LogEntry entry);
  void clear_entries();
  // Runs `f` on the ring under its read lock; `f` must not log.
  template <typename F>
  auto read_entries(F&& f) const {
    std::shared_lock lock(ring_mutex_);
    return std::forward<F>(f)(static_cast<const std::deque<LogEntry>&>(entries_));
  }
  std::vector<LogEntry> entries() const;

  // --- the lowest rank kept in the ring and the daily file (0 = debug)
  std::uint8_t capture_level() const;
  void set_capture_level(std::uint8_t rank);

  // --- the daily file in use
  // The current path when the file in use is the one of `date`.
  std::optional<std::filesystem::path> day_path_if(std::chrono::year_month_day date) const;
  // Switches to `date` and `path` unless another thread did already; runs
  // `on_switch` (under the lock, so only once per switch) when it switched.
  // Answers the path in use afterwards.
  std::filesystem::path switch_day(std::chrono::year_month_day date, const std::filesystem::path& path,
                                   const std::function<void()>& on_switch);

  // Set while a failed rollover has been reported and no rename succeeded.
  std::atomic<bool> rollover_warned{false};

 private:
  const std::filesystem::path logs_dir_;
  const log::Clock& clock_;
  const std::size_t max_entries_;

  mutable std::shared_mutex ring_mutex_;
  std::deque<LogEntry> entries_;

  mutable std::shared_mutex capture_mutex_;
  std::uint8_t capture_level_ = 0;

  mutable std::shared_mutex day_mutex_;
  std::chrono::year_month_day current_date_;
  std::filesystem::path current_path_;
};

}  // namespace calyvane
