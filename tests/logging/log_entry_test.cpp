/*
 * Checks the text forms of a log entry: its timestamp, the module cut from a target, the ordered
 * JSON and the line for the daily file. Entries are built by hand with fixed times, so whole
 * strings can be compared.
 */
#include "logging/log_entry.hpp"

#include <gtest/gtest.h>

namespace calyvane {
namespace {

using namespace std::chrono;

TEST(LogEntryTest, TimestampUsesTheFewestExactFractionDigits) {
  const auto base = sys_days{2026y / 12 / 12} + 16h + 45min + 17s;
  struct Case {
    nanoseconds frac;
    const char* text;
  };
  // The fraction has 0, 3, 6 or 9 digits, the shortest group that loses nothing: 100 ms stays
  // .100, while 123456700 ns needs all nine.
  const Case cases[] = {
      {0ns, "2026-12-12T16:45:17+00:00"},
      {123ms, "2026-12-12T16:45:17.123+00:00"},
      {100ms, "2026-12-12T16:45:17.100+00:00"},
      {123456us, "2026-12-12T16:45:17.123456+00:00"},
      {123456700ns, "2026-12-12T16:45:17.123456700+00:00"},
      {1ns, "2026-12-12T16:45:17.000000001+00:00"},
  };
  for (const auto& c : cases) {
    // The cast is needed because the system clock's tick may be coarser than a nanosecond, and
    // such a narrowing is not implicit.
    EXPECT_EQ(format_entry_timestamp(system_clock::time_point(duration_cast<system_clock::duration>(
                  base.time_since_epoch() + c.frac))),
              c.text);
  }
  EXPECT_EQ(format_rfc3339(base, hours{1}), "2026-12-12T17:45:17+01:00");
  // The offset moves the clock time but not the instant: 16:45 less 5:30 is 11:15.
  EXPECT_EQ(format_rfc3339(base, -(hours{5} + minutes{30})), "2026-12-12T11:15:17-05:30");
}

TEST(LogEntryTest, ModuleOfTarget) {
  // The crate name is cut only when a double colon follows it, so a bare name or a single colon
  // leaves the target whole.
  const std::pair<const char*, const char*> cases[] = {
      {"calyvane_lib::services::mpv", "services::mpv"},
      {"calyvane::startup", "startup"},
      {"calyvane_lib", "calyvane_lib"},
      {"calyvane", "calyvane"},
      {"calyvane:x", "calyvane:x"},
      {"STARTUP", "STARTUP"},
      {"HTTP_CLIENT", "HTTP_CLIENT"},
  };
  for (const auto& [target, module] : cases) EXPECT_EQ(module_of_target(target), module) << target;
}

TEST(LogEntryTest, JsonFormAndFileLine) {
  LogEntry plain{"2026-12-12T16:45:17.5+00:00", "info", "STARTUP", "Logging system initialized", std::nullopt};
  EXPECT_EQ(plain.to_ordered_json().dump(),
            R"({"timestamp":"2026-12-12T16:45:17.5+00:00","level":"info","module":"STARTUP",)"
            R"("message":"Logging system initialized"})");
  EXPECT_EQ(daily_file_line(plain), "[2026-12-12T16:45:17.5+00:00] [info] [STARTUP] Logging system initialized\n");

  LogEntry with_data = plain;
  // Fields become a map sorted by name in which the later duplicate wins, so b=2, a=1, b=3 gives
  // a=1, b=3.
  with_data.data = fields_to_data({{"b", "2"}, {"a", "1"}, {"b", "3"}});
  EXPECT_EQ(with_data.to_ordered_json().dump(),
            R"({"timestamp":"2026-12-12T16:45:17.5+00:00","level":"info","module":"STARTUP",)"
            R"("message":"Logging system initialized","data":{"a":"1","b":"3"}})");
  EXPECT_EQ(daily_file_line(with_data),
            "[2026-12-12T16:45:17.5+00:00] [info] [STARTUP] Logging system initialized | {\"a\":\"1\",\"b\":\"3\"}\n");
  // No fields must give no value rather than an empty map, so that the entry is written without a
  // data part.
  EXPECT_FALSE(fields_to_data({}).has_value());
}

TEST(LogEntryTest, AwkwardTextStillGivesValidJson) {
  // Neither \xFF nor a lone \xC3 is valid UTF-8, on which the JSON library's dump throws by
  // default, so these bytes must be replaced first.
  LogEntry e{"t", "warn", "M\xFF", "path C:\\x \"q\"\n\x01", std::map<std::string, std::string>{{"k\xC3", "v\\\n"}}};
  const std::string line = daily_file_line(e);
  // Skips the three characters of the separator and drops the final line break, hence 3 + 1 = 4
  // off the length.
  const std::string json_part = line.substr(line.find(" | ") + 3, line.size() - line.find(" | ") - 4);
  const auto data = nlohmann::json::parse(json_part);
  EXPECT_EQ(data.begin().value(), "v\\\n");
  const auto entry = nlohmann::json::parse(e.to_json().dump());
  EXPECT_EQ(entry["message"], "path C:\\x \"q\"\n\x01");
  EXPECT_EQ(entry["module"], "M\xEF\xBF\xBD");
}

}  // namespace
}  // namespace calyvane
