/*
 * Turns a log entry into its output forms, a JSON object or one text line for the daily file, and
 * prepares the timestamp, module and data it is made from. Both JSON variants come from one
 * template, while the text line escapes control characters itself and embeds the data as compact
 * JSON.
 */
#include "logging/log_entry.hpp"

#include <fmt/format.h>

#include "core/calendar_time.hpp"
#include "core/utf8.hpp"

namespace calyvane {

namespace {
// Makes dump() substitute invalid UTF-8; its default handler throws instead.
constexpr auto kReplace = nlohmann::ordered_json::error_handler_t::replace;
}

namespace {
// Repairs text before it enters a JSON value, so that a later dump() with the default handler does
// not throw on it.
std::string clean(const std::string& s) { return utf8::is_valid(s) ? s : utf8::make_lossy(s); }

template <typename J>
J entry_json(const LogEntry& e) {
  // The ordered type keeps the keys as inserted below; the plain one sorts them by name.
  J j = J::object();
  j["timestamp"] = clean(e.timestamp);
  j["level"] = clean(e.level);
  j["module"] = clean(e.module);
  j["message"] = clean(e.message);
  if (e.data) {
    J d = J::object();
    // If two keys become equal through the repair, the later value wins.
    for (const auto& [k, v] : *e.data) d[clean(k)] = clean(v);
    j["data"] = std::move(d);
  }
  return j;
}
}  // namespace

nlohmann::ordered_json LogEntry::to_ordered_json() const { return entry_json<nlohmann::ordered_json>(*this); }
nlohmann::json LogEntry::to_json() const { return entry_json<nlohmann::json>(*this); }

std::string format_rfc3339(std::chrono::system_clock::time_point t, std::chrono::seconds utc_offset) {
  const CalendarTime c = calendar_time(t, utc_offset);
  std::string out =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", c.year, c.month, c.day, c.hour, c.minute, c.second);
  const long long ns = c.nanoseconds;
  if (ns != 0) {
    // Picks the shortest of 3, 6 or 9 digits that loses nothing: 120,000,000 ns gives ".120" and
    // 120,500,000 ns gives ".120500". A whole second gets no fraction.
    if (ns % 1'000'000 == 0) {
      out += fmt::format(".{:03}", ns / 1'000'000);
    } else if (ns % 1'000 == 0) {
      out += fmt::format(".{:06}", ns / 1'000);
    } else {
      out += fmt::format(".{:09}", ns);
    }
  }
  const long long off = utc_offset.count();
  // The sign is split off so that division works on a positive number: -12600 s gives 3 hours and
  // 1800 s left, so "-03:30".
  const long long abs_off = off < 0 ? -off : off;
  out += fmt::format("{}{:02}:{:02}", off < 0 ? '-' : '+', abs_off / 3600, (abs_off % 3600) / 60);
  return out;
}

std::string format_entry_timestamp(std::chrono::system_clock::time_point t) {
  // A zero offset is written as "+00:00", not "Z".
  return format_rfc3339(t, std::chrono::seconds{0});
}

std::string module_of_target(std::string_view target) {
  constexpr std::string_view kLib = "calyvane_lib::";
  constexpr std::string_view kBin = "calyvane::";
  if (target.starts_with(kLib)) return std::string(target.substr(kLib.size()));
  if (target.starts_with(kBin)) return std::string(target.substr(kBin.size()));
  return std::string(target);
}

std::optional<std::map<std::string, std::string>> fields_to_data(const LogFieldList& fields) {
  if (fields.empty()) return std::nullopt;
  std::map<std::string, std::string> data;
  // For a repeated key the last value stays, and the map orders by key, not by the caller's order.
  for (const auto& [k, v] : fields) data[k] = v;
  return data;
}

std::string data_to_compact_json(const std::map<std::string, std::string>& data) {
  nlohmann::ordered_json d = nlohmann::ordered_json::object();
  for (const auto& [k, v] : data) d[k] = v;
  // Indent -1 keeps the JSON on one line, and false leaves non-ASCII text unescaped.
  return d.dump(-1, ' ', false, kReplace);
}

void append_escaped_controls(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (const char ch : text) {
    // Where char is signed, UTF-8 bytes from 0x80 up would compare as negative and be escaped as
    // controls.
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c != 0x7f) {
      out += ch;
      continue;
    }
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\x";
        // Two hex digits, high half first: byte 0x1b becomes "\x1b".
        out += kHex[c >> 4];
        out += kHex[c & 0xf];
    }
  }
}

std::string daily_file_line(const LogEntry& e) {
  std::string line;
  line.reserve(48 + e.module.size() + e.message.size());
  line += '[';
  line += e.timestamp;
  line += "] [";
  line += e.level;
  line += "] [";
  append_escaped_controls(line, e.module);
  line += "] ";
  append_escaped_controls(line, e.message);
  if (e.data) {
    line += " | ";
    // Needs no further escaping, since JSON already escapes line breaks inside strings.
    line += data_to_compact_json(*e.data);
  }
  line += '\n';
  return line;
}

nlohmann::json entries_to_json(const std::vector<LogEntry>& entries) {
  // Created as an array so that an empty list gives [] and not null.
  nlohmann::json arr = nlohmann::json::array();
  for (const auto& e : entries) arr.push_back(e.to_json());
  return arr;
}

}  // namespace calyvane
