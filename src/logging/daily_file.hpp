#pragma once
// The daily log files: "calyvane-YYYY-MM-DD.log" (local date) in the logs
// folder, one line per captured entry, renamed to "...log.1" at 50 MiB, and
// deleted 14 days after their date.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "logging/log_entry.hpp"

namespace calyvane {

class LogManager;

inline constexpr std::uintmax_t kLogFileSizeCap = 52'428'800;  // 50 MiB
inline constexpr int kLogRetentionDays = 14;

std::string log_file_name(std::chrono::year_month_day date);
std::filesystem::path log_file_path(const std::filesystem::path& folder, std::chrono::year_month_day date);

// The daily file of today (the manager's clock); at the first call of a new
// local day it switches the manager to it and prunes old files.
std::filesystem::path current_log_file(LogManager& manager);

// Deletes daily files (and their ".1" copies) dated more than 14 days before
// `today`; files whose name holds no valid date are left alone.
void prune_old_logs(const std::filesystem::path& folder, std::chrono::year_month_day today);

// Appends the entry's line to the daily file, rolling the file over first
// when it has reached the size cap. Failures lose the line from the file only.
void append_to_daily_file(LogManager& manager, const LogEntry& entry);

// A daily file or a numbered copy of one, judged by its file name (bytes).
bool is_app_log_file(std::string_view file_name);

}  // namespace calyvane
