#pragma once
// Per-source rate limits. Before a catalog command works with a site it
// waits for a slot in that site's limiter, so that no burst of browsing,
// searching, streaming or downloading starts more operations on one site
// than its quota allows. A limiter is of the generic cell-rate kind: with a
// rate of r per minute a rested limiter admits r requests at once and then
// one every 60/r seconds.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/clock.hpp"

namespace calyvane::sources {

struct SourceRateLimit {
  std::string_view id;
  std::uint32_t per_minute;
};

// The known sites' rates, in lookup order; any other id gets the default.
inline constexpr SourceRateLimit SOURCE_RATE_LIMITS[] = {
    {"mylivewallpapers", 30},
    {"motionbgs", 30},
    {"wallpaperwaifu", 60},
};
inline constexpr std::uint32_t DEFAULT_RATE_PER_MINUTE = 20;

// One cell-rate limiter. The admission test takes no lock: it moves the
// theoretical arrival time with a compare-and-exchange.
class DirectLimiter {
 public:
  // `per_minute` must not be 0.
  DirectLimiter(std::uint32_t per_minute, Clock& clock);

  // Admits one request now (recording it), or answers the earliest instant,
  // in nanoseconds of the clock, at which one would be admitted.
  std::optional<std::int64_t> try_acquire();
  std::int64_t now_ns() const;
  Clock& clock() const { return clock_; }

 private:
  std::int64_t interval_ns_;
  std::int64_t tolerance_ns_;  // interval x (burst - 1)
  Clock& clock_;
  // The theoretical arrival time of the next cell; kRested before the first.
  static constexpr std::int64_t kRested = INT64_MIN;
  std::atomic<std::int64_t> tat_{kRested};
};

// Runs `fn` once `delay` has passed, holding no thread while it waits (a
// timer of the caller's runtime). `fn` should only hand work on.
using SlotTimer = std::function<void(Clock::Duration delay, std::function<void()> fn)>;

class RateLimiter {
 public:
  // A registry holding a limiter for every row of SOURCE_RATE_LIMITS.
  static std::shared_ptr<RateLimiter> create(Clock& clock = steady_clock());

  // The id's limiter, created with its rate on first use.
  std::shared_ptr<DirectLimiter> limiter_for(std::string_view id);
  // Waits until the id's limiter admits one request. No lock is held while
  // waiting. Answers false (admitting nothing) when `stop` ends the wait.
  bool wait_for_slot(std::string_view id, std::stop_token stop = {});
  // Calls `admitted` once the id's limiter admits one request: at once when
  // it does now, otherwise from `timer` when its slot comes, testing again
  // then (another caller may have taken it). Nothing waits in a thread
  // meanwhile. A timer that drops its callback (its runtime stopped) drops
  // `admitted` uncalled, and the limiter stays as it was.
  void when_slot(std::string_view id, const SlotTimer& timer, std::function<void()> admitted);

 private:
  explicit RateLimiter(Clock& clock) : clock_(clock) {}
  Clock& clock_;
  std::shared_mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<DirectLimiter>> limiters_;
};

// The rate of an id: its row's, else DEFAULT_RATE_PER_MINUTE.
std::uint32_t rate_per_minute(std::string_view id);

}  // namespace calyvane::sources
