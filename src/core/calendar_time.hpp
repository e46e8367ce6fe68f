#pragma once
// A time point split into calendar fields, for the program's own time texts
// (log lines, file names, stamps). One place does the arithmetic so every
// text agrees on the same instant.
#include <chrono>
#include <cstdint>
#include <string>

namespace calyvane {

struct CalendarTime {
  int year = 1970;
  unsigned month = 1, day = 1;
  long hour = 0, minute = 0, second = 0;
  std::int64_t nanoseconds = 0;  // below the second
};

// The fields of `t` shifted by `utc_offset` (zero: UTC).
inline CalendarTime calendar_time(std::chrono::system_clock::time_point t,
                                  std::chrono::seconds utc_offset = std::chrono::seconds{0}) {
  using namespace std::chrono;
  const auto local = time_point_cast<nanoseconds>(t) + utc_offset;
  const auto day = floor<days>(local);
  const year_month_day ymd{day};
  const hh_mm_ss<std::chrono::nanoseconds> hms{local - day};
  return {static_cast<int>(ymd.year()),
          static_cast<unsigned>(ymd.month()),
          static_cast<unsigned>(ymd.day()),
          static_cast<long>(hms.hours().count()),
          static_cast<long>(hms.minutes().count()),
          static_cast<long>(hms.seconds().count()),
          static_cast<std::int64_t>(hms.subseconds().count())};
}

// "%Y-%m-%dT%H:%M:%SZ" in UTC, the time of the standard-error log line.
std::string utc_time_text(std::chrono::system_clock::time_point t);

}  // namespace calyvane
