#include "platform/sim/virtual_clock.hpp"

namespace calyvane::sim {

Clock::TimePoint VirtualClock::now() {
  std::lock_guard lk(mu_);
  return now_;
}

void VirtualClock::schedule(Duration delay, std::function<void()> action) {
  std::lock_guard lk(mu_);
  pending_.emplace(std::make_pair(now_ + delay, seq_++), std::move(action));
}

void VirtualClock::advance(Duration d) {
  std::unique_lock lk(mu_);
  const TimePoint target = now_ + d;
  while (!pending_.empty() && pending_.begin()->first.first <= target) {
    auto it = pending_.begin();
    if (it->first.first > now_) now_ = it->first.first;
    auto action = std::move(it->second);
    pending_.erase(it);
    // The action runs without the clock's lock: it takes locks of its own
    // (the simulated desktop's), and those are taken before the clock's
    // everywhere else. Holding both here in the other order could deadlock.
    lk.unlock();
    action();
    lk.lock();
  }
  if (target > now_) now_ = target;
}

void VirtualClock::run_due() { advance(Duration{0}); }

}  // namespace calyvane::sim
