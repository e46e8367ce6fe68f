#include "logging/log_clock.hpp"

#include <ctime>

namespace calyvane::log {

namespace {
class SystemClock final : public Clock {
 public:
  time_point now() const override { return std::chrono::system_clock::now(); }
  std::chrono::seconds utc_offset(time_point t) const override {
    const std::time_t secs = std::chrono::system_clock::to_time_t(t);
    std::tm local{};
    if (localtime_r(&secs, &local) == nullptr) return std::chrono::seconds{0};
    return std::chrono::seconds{local.tm_gmtoff};
  }
};
}  // namespace

const Clock& system_clock() {
  // Never destroyed: threads still logging while the process exits use it.
  static const SystemClock* clock = new SystemClock();
  return *clock;
}

}  // namespace calyvane::log
