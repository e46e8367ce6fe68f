#pragma once
// One record of the in-memory log, its JSON form and its line in the daily
// file.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace calyvane {

struct LogEntry {
  std::string timestamp;  // RFC 3339, UTC, "+00:00"
  std::string level;      // "debug", "info", "warn" or "error"
  std::string module;
  std::string message;
  // The event's other fields by name (a repeated name keeps its last value).
  std::optional<std::map<std::string, std::string>> data;

  // {timestamp, level, module, message[, data]}; text that is not UTF-8 is
  // replaced, so the value can always be written. The ordered form keeps the
  // keys in this order; the plain form is what commands and events carry.
  nlohmann::ordered_json to_ordered_json() const;
  nlohmann::json to_json() const;
  bool operator==(const LogEntry&) const = default;
};

using LogFieldList = std::vector<std::pair<std::string, std::string>>;

// "2026-12-12T16:45:17.123456700+00:00": the fraction in 3, 6 or 9 digits,
// the fewest that hold it exactly; none when it is zero.
std::string format_entry_timestamp(std::chrono::system_clock::time_point t);
// The same form in local time with the given offset ("+01:00", "-05:30").
std::string format_rfc3339(std::chrono::system_clock::time_point t, std::chrono::seconds utc_offset);

// The target without the program's own module-root prefix.
std::string module_of_target(std::string_view target);

// None for no fields; else the fields by name.
std::optional<std::map<std::string, std::string>> fields_to_data(const LogFieldList& fields);

// Compact JSON object of the data, members by name, always valid JSON.
std::string data_to_compact_json(const std::map<std::string, std::string>& data);

// "[timestamp] [level] [module] message[ | {data}]\n".
std::string daily_file_line(const LogEntry& entry);

// Appends `text` with every control character written as an escape ("\n",
// "\r", "\t", "\x1b"...), so that text from outside (a page's argument,
// a program's output) can never start a line of its own or steer a
// terminal: one event is always exactly one line.
void append_escaped_controls(std::string& out, std::string_view text);

// A JSON array of entries, every entry in its JSON form.
nlohmann::json entries_to_json(const std::vector<LogEntry>& entries);

}  // namespace calyvane
