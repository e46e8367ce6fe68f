/*
 * Appends captured entries to one log file per local date and bounds what the folder holds by size
 * and age. An append first asks the manager for today's path, and on a new day that lookup also
 * hands over the pruning of expired files. A full file is then moved aside under a ".1" name, and
 * the line goes to the plain name, which opening for append creates again.
 */
#include "logging/daily_file.hpp"

#include <cstdio>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "core/utf8.hpp"
#include "logging/log.hpp"
#include "logging/log_manager.hpp"

namespace calyvane {

namespace {

constexpr std::string_view kPrefix = "calyvane-";
constexpr std::string_view kSuffix = ".log";

// An empty view passes, so callers rule that out themselves, by a fixed length or an emptiness
// test.
bool all_digits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// "YYYY-MM-DD" exactly, and a real calendar date.
std::optional<std::chrono::year_month_day> parse_date(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  const std::string_view y = s.substr(0, 4), m = s.substr(5, 2), d = s.substr(8, 2);
  // Digits are checked before std::stoi, which would throw on letters and accept a sign or leading
  // blanks.
  if (!all_digits(y) || !all_digits(m) || !all_digits(d)) return std::nullopt;
  const std::chrono::year_month_day ymd{std::chrono::year{std::stoi(std::string(y))},
                                        std::chrono::month{static_cast<unsigned>(std::stoi(std::string(m)))},
                                        std::chrono::day{static_cast<unsigned>(std::stoi(std::string(d)))}};
  // Catches well-formed but impossible dates such as "2024-02-30".
  if (!ymd.ok()) return std::nullopt;
  return ymd;
}

// Writes the whole line with one append; a line shorter than the stream
// buffer reaches the file in a single write, so concurrent lines stay whole.
void append_line(const std::filesystem::path& path, const std::string& line) {
  std::FILE* f = std::fopen(path.c_str(), "ab");
  if (f == nullptr) return;
  // Must come before the first write to the stream.
  std::setvbuf(f, nullptr, _IOFBF, line.size() + 1);
  std::fwrite(line.data(), 1, line.size(), f);
  std::fclose(f);
}

}  // namespace

// The zero padding gives the ten-character date parse_date demands; the literal prefix and suffix
// must match kPrefix and kSuffix.
std::string log_file_name(std::chrono::year_month_day date) {
  return fmt::format("calyvane-{:04}-{:02}-{:02}.log", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
}

std::filesystem::path log_file_path(const std::filesystem::path& folder, std::chrono::year_month_day date) {
  return folder / log_file_name(date);
}

std::filesystem::path current_log_file(LogManager& manager) {
  // Read once, so the lookup, the path and the pruning agree even if midnight passes meanwhile.
  const auto today = manager.clock().today();
  if (auto p = manager.day_path_if(today)) return *p;
  const auto path = log_file_path(manager.logs_dir(), today);
  return manager.switch_day(today, path, [&] { prune_old_logs(manager.logs_dir(), today); });
}

void prune_old_logs(const std::filesystem::path& folder, std::chrono::year_month_day today) {
  // With today 2024-03-20 the cutoff is 2024-03-06: a file of that date stays, one of 2024-03-05
  // goes.
  const auto cutoff = std::chrono::sys_days{today} - std::chrono::days{kLogRetentionDays};
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return;
  for (const auto& entry : it) {
    const std::string name = utf8::make_lossy(entry.path().filename().native());
    std::string_view rest = name;
    // A rolled copy ages by the same date as its original.
    if (rest.ends_with(".1")) rest.remove_suffix(2);
    if (rest.size() < kPrefix.size() + kSuffix.size() || !rest.starts_with(kPrefix) || !rest.ends_with(kSuffix))
      continue;
    const auto date = parse_date(rest.substr(kPrefix.size(), rest.size() - kPrefix.size() - kSuffix.size()));
    if (!date) continue;
    if (std::chrono::sys_days{*date} < cutoff) {
      std::error_code rm;
      std::filesystem::remove(entry.path(), rm);
    }
  }
}

void append_to_daily_file(LogManager& manager, const LogEntry& entry) {
  const auto path = current_log_file(manager);
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  // A missing file sets ec and skips the rollover. The size is tested before the append, so a file
  // can pass the cap by its last line.
  if (!ec && size >= kLogFileSizeCap) {
    auto rolled = path;
    rolled += ".1";
    std::error_code rn;
    // Replaces an existing ".1", so a date has at most one rolled copy.
    std::filesystem::rename(path, rolled, rn);
    if (!rn) {
      manager.rollover_warned.store(false);
    } else if (!manager.rollover_warned.exchange(true)) {
      // Handled as a nested event; no lock of ours is held here.
      log::warn("LOGS", fmt::format("Log rollover failed ({} kept growing past the size cap): {}", path.string(),
                                    rn.message()));
    }
  }
  append_line(path, daily_file_line(entry));
}

bool is_app_log_file(std::string_view name) {
  if (!utf8::is_valid(name) || name.size() < 9 || !name.starts_with(kPrefix)) return false;
  if (name.ends_with(kSuffix)) return true;
  const std::size_t at = name.rfind(".log.");
  if (at == std::string_view::npos) return false;
  // Skips the five characters of ".log."; "calyvane-2024-03-05.log.12" leaves "12".
  const std::string_view tail = name.substr(at + 5);
  return !tail.empty() && all_digits(tail);
}

}  // namespace calyvane
