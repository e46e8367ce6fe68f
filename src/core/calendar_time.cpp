/*
 * Writes the fields calendar_time gives without an offset, padded with zeros; fractions of a
 * second are dropped.
 */
#include "core/calendar_time.hpp"

#include <fmt/format.h>

namespace calyvane {

std::string utc_time_text(std::chrono::system_clock::time_point t) {
  const CalendarTime c = calendar_time(t);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", c.year, c.month, c.day, c.hour, c.minute, c.second);
}

}  // namespace calyvane
