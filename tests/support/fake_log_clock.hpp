#pragma once
// A wall clock for tests: a fixed, settable time and a fixed local offset.
#include <atomic>
#include <chrono>

#include "logging/log_clock.hpp"

namespace calyvane::testing {

class FakeLogClock final : public log::Clock {
 public:
  explicit FakeLogClock(time_point t = {}, std::chrono::seconds offset = std::chrono::seconds{0})
      : now_(t.time_since_epoch().count()), offset_(offset) {}

  time_point now() const override { return time_point(time_point::duration(now_.load())); }
  std::chrono::seconds utc_offset(time_point) const override { return offset_; }

  void set(time_point t) { now_.store(t.time_since_epoch().count()); }
  void advance(std::chrono::nanoseconds d) {
    now_.fetch_add(std::chrono::duration_cast<time_point::duration>(d).count());
  }

  // A local wall-clock moment (date and time of day) turned into UTC.
  static time_point local(std::chrono::year_month_day d, std::chrono::nanoseconds time_of_day,
                          std::chrono::seconds offset = std::chrono::seconds{0}) {
    return time_point(std::chrono::duration_cast<time_point::duration>(
        std::chrono::sys_days{d}.time_since_epoch() + time_of_day - offset));
  }

 private:
  std::atomic<time_point::rep> now_;
  const std::chrono::seconds offset_;
};

}  // namespace calyvane::testing
