#include <thread>

#include "platform/clock.hpp"

namespace calyvane {

namespace {
class SteadyClock final : public Clock {
 public:
  TimePoint now() override {
    return std::chrono::time_point_cast<Duration>(std::chrono::steady_clock::now());
  }
  void sleep_for(Duration d) override { std::this_thread::sleep_for(d); }
};
}  // namespace

Clock& steady_clock() {
  // Never destroyed: detached threads (the popup's resize watchers, say) may
  // still read the clock while exit() runs the static destructors.
  static SteadyClock& clock = *new SteadyClock;
  return clock;
}

}  // namespace calyvane
