/*
 * Holds the recent entries, the capture level and the current day with its path. Shared locks let
 * readers run side by side, while each change takes its lock exclusively. Results are copied out
 * under the lock, so they stay valid when another thread pushes or switches the day.
 */
#include "logging/log_manager.hpp"

#include "logging/daily_file.hpp"

namespace calyvane {

LogManager::LogManager(std::filesystem::path logs_dir, const log::Clock& clock, std::size_t max_entries)
    : logs_dir_(std::move(logs_dir)), clock_(clock), max_entries_(max_entries) {
  current_date_ = clock_.today();
  current_path_ = log_file_path(logs_dir_, current_date_);
}

void LogManager::push_entry(LogEntry entry) {
  std::unique_lock lock(ring_mutex_);
  // Appended before trimming, so a limit of 0 also works: the new entry is popped at once.
  entries_.push_back(std::move(entry));
  while (entries_.size() > max_entries_) entries_.pop_front();
}

void LogManager::clear_entries() {
  std::unique_lock lock(ring_mutex_);
  entries_.clear();
}

std::vector<LogEntry> LogManager::entries() const {
  return read_entries([](const std::deque<LogEntry>& d) { return std::vector<LogEntry>(d.begin(), d.end()); });
}

std::uint8_t LogManager::capture_level() const {
  std::shared_lock lock(capture_mutex_);
  return capture_level_;
}

void LogManager::set_capture_level(std::uint8_t rank) {
  std::unique_lock lock(capture_mutex_);
  capture_level_ = rank;
}

std::optional<std::filesystem::path> LogManager::day_path_if(std::chrono::year_month_day date) const {
  std::shared_lock lock(day_mutex_);
  if (current_date_ == date) return current_path_;
  return std::nullopt;
}

std::filesystem::path LogManager::switch_day(std::chrono::year_month_day date, const std::filesystem::path& path,
                                             const std::function<void()>& on_switch) {
  std::unique_lock lock(day_mutex_);
  if (current_date_ != date) {
    current_date_ = date;
    current_path_ = path;
    // Runs with day_mutex_ held exclusively, so the callback must not call day_path_if or
    // switch_day: the mutex is not recursive.
    if (on_switch) on_switch();
  }
  return current_path_;
}

}  // namespace calyvane
