#pragma once
// Time as the system's waiting code sees it: a monotonic now and a sleep.
// Tests hand in a virtual clock so that waits cost no real time.
#include <chrono>

namespace calyvane {

class Clock {
 public:
  using Duration = std::chrono::milliseconds;
  using TimePoint = std::chrono::time_point<std::chrono::steady_clock, Duration>;

  virtual ~Clock() = default;
  virtual TimePoint now() = 0;
  virtual void sleep_for(Duration d) = 0;
};

// The process's real monotonic clock.
Clock& steady_clock();

}  // namespace calyvane
