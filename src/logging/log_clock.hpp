#pragma once
// The wall clock as the logging system sees it: the current time and the
// local time zone's offset at a given moment. The daily files switch on the
// local date, the lines carry UTC; tests replace the clock to cross midnight.
#include <chrono>

namespace calyvane::log {

class Clock {
 public:
  using time_point = std::chrono::system_clock::time_point;
  virtual ~Clock() = default;
  virtual time_point now() const = 0;
  // Offset of local time from UTC at `t` (positive east of Greenwich).
  virtual std::chrono::seconds utc_offset(time_point t) const = 0;

  std::chrono::year_month_day local_date(time_point t) const {
    return std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(t + utc_offset(t))};
  }
  std::chrono::year_month_day today() const { return local_date(now()); }
};

// The machine's clock and time zone.
const Clock& system_clock();

}  // namespace calyvane::log
