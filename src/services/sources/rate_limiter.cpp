#include "services/sources/rate_limiter.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>

#include "logging/log.hpp"

namespace calyvane::sources {

namespace {

constexpr std::int64_t kMinuteNs = 60'000'000'000;

// Milliseconds until `earliest`, rounded up so that the next test does not
// come a hair too early.
Clock::Duration delay_until(const DirectLimiter& limiter, std::int64_t earliest) {
  const std::int64_t wait = std::max<std::int64_t>(earliest - limiter.now_ns(), 0);
  return Clock::Duration((wait + 999'999) / 1'000'000);
}

// One caller waiting for a slot: tested now, and again each time its timer
// brings it back.
struct SlotWait {
  std::shared_ptr<DirectLimiter> limiter;
  SlotTimer timer;
  std::function<void()> admitted;

  static void attempt(std::shared_ptr<SlotWait> self) {
    const auto earliest = self->limiter->try_acquire();
    if (!earliest) {
      auto admitted = std::move(self->admitted);
      self.reset();
      admitted();
      return;
    }
    const auto delay = delay_until(*self->limiter, *earliest);
    const SlotTimer timer = self->timer;
    timer(delay, [self = std::move(self)]() mutable { attempt(std::move(self)); });
  }
};

}  // namespace

DirectLimiter::DirectLimiter(std::uint32_t per_minute, Clock& clock)
    : interval_ns_(kMinuteNs / static_cast<std::int64_t>(per_minute)),
      tolerance_ns_(interval_ns_ * (static_cast<std::int64_t>(per_minute) - 1)),
      clock_(clock) {}

std::int64_t DirectLimiter::now_ns() const {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(clock_.now().time_since_epoch()).count();
}

std::optional<std::int64_t> DirectLimiter::try_acquire() {
  const std::int64_t now = now_ns();
  std::int64_t tat = tat_.load(std::memory_order_acquire);
  while (true) {
    const std::int64_t start = tat == kRested ? now : std::max(tat, now);
    // Conforms while the backlog stays within the burst's tolerance.
    if (start - now > tolerance_ns_) return start - tolerance_ns_;
    if (tat_.compare_exchange_weak(tat, start + interval_ns_, std::memory_order_acq_rel)) return std::nullopt;
  }
}

std::uint32_t rate_per_minute(std::string_view id) {
  for (const auto& row : SOURCE_RATE_LIMITS)
    if (row.id == id) return row.per_minute;
  return DEFAULT_RATE_PER_MINUTE;
}

std::shared_ptr<RateLimiter> RateLimiter::create(Clock& clock) {
  std::shared_ptr<RateLimiter> r(new RateLimiter(clock));
  for (const auto& row : SOURCE_RATE_LIMITS) {
    if (row.per_minute == 0) continue;  // a quota cannot be built from zero
    r->limiters_.emplace(std::string(row.id), std::make_shared<DirectLimiter>(row.per_minute, clock));
  }
  return r;
}

std::shared_ptr<DirectLimiter> RateLimiter::limiter_for(std::string_view id) {
  {
    std::shared_lock read(mu_);
    if (auto it = limiters_.find(std::string(id)); it != limiters_.end()) return it->second;
  }
  std::unique_lock write(mu_);
  if (auto it = limiters_.find(std::string(id)); it != limiters_.end()) return it->second;
  const std::uint32_t rate = rate_per_minute(id);
  if (rate == 0) {
    log::error("CATALOG", "Rate limit should be non-zero");
    std::abort();
  }
  auto limiter = std::make_shared<DirectLimiter>(rate, clock_);
  limiters_.emplace(std::string(id), limiter);
  return limiter;
}

void RateLimiter::when_slot(std::string_view id, const SlotTimer& timer, std::function<void()> admitted) {
  SlotWait::attempt(std::make_shared<SlotWait>(SlotWait{limiter_for(id), timer, std::move(admitted)}));
}

bool RateLimiter::wait_for_slot(std::string_view id, std::stop_token stop) {
  const auto limiter = limiter_for(id);
  // Sleeps in short slices so that a stop is noticed soon.
  constexpr std::int64_t kSliceNs = 100'000'000;
  while (!stop.stop_requested()) {
    const auto earliest = limiter->try_acquire();
    if (!earliest) return true;
    const std::int64_t wait = std::min(*earliest - limiter->now_ns(), kSliceNs);
    if (wait > 0) {
      // Round up so that the next test does not come a hair too early.
      limiter->clock().sleep_for(Clock::Duration((wait + 999'999) / 1'000'000));
    }
  }
  return false;
}

}  // namespace calyvane::sources
