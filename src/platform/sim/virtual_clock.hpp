#pragma once
// A clock that moves only when told to. Sleeping advances it at once and
// runs, in time order, every action scheduled up to the new time.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

#include "platform/clock.hpp"

namespace calyvane::sim {

class VirtualClock final : public Clock {
 public:
  TimePoint now() override;
  void sleep_for(Duration d) override { advance(d); }

  // Moves time forward by `d`, running due actions on the way.
  void advance(Duration d);
  // Runs `action` once time reaches now() + `delay` (at once for 0 when time
  // next moves, or immediately through run_due()).
  void schedule(Duration delay, std::function<void()> action);
  // Runs actions already due without moving time.
  void run_due();

 private:
  std::mutex mu_;
  TimePoint now_{};
  std::uint64_t seq_ = 0;
  std::multimap<std::pair<TimePoint, std::uint64_t>, std::function<void()>> pending_;
};

}  // namespace calyvane::sim
