#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "platform/sim/virtual_clock.hpp"
#include "services/sources/rate_limiter.hpp"

namespace calyvane::sources {
namespace {

using namespace std::chrono_literals;

// Admits requests back to back on a virtual clock and returns the time each
// was admitted at, in milliseconds from the start.
std::vector<long> admissions(RateLimiter& r, sim::VirtualClock& clock, std::string_view id, int n) {
  const auto start = clock.now();
  std::vector<long> at;
  for (int i = 0; i < n; ++i) {
    EXPECT_TRUE(r.wait_for_slot(id));
    at.push_back(static_cast<long>((clock.now() - start).count()));
  }
  return at;
}

TEST(RateLimiterTest, BurstThenOneEveryInterval) {
  struct Case {
    std::string_view id;
    int burst;
    long interval_ms;
  };
  const Case cases[] = {
      {"mylivewallpapers", 30, 2000},
      {"motionbgs", 30, 2000},
      {"wallpaperwaifu", 60, 1000},
      {"example", 20, 3000},
      {"MotionBGs", 20, 3000},  // ids are matched with case
  };
  for (const auto& c : cases) {
    sim::VirtualClock clock;
    auto r = RateLimiter::create(clock);
    const auto at = admissions(*r, clock, c.id, c.burst + 3);
    for (int i = 0; i < c.burst; ++i) EXPECT_EQ(at[i], 0) << c.id << " #" << i;
    EXPECT_EQ(at[c.burst], c.interval_ms) << c.id;
    EXPECT_EQ(at[c.burst + 1], 2 * c.interval_ms) << c.id;
    EXPECT_EQ(at[c.burst + 2], 3 * c.interval_ms) << c.id;
  }
}

TEST(RateLimiterTest, ARestedLimiterRefillsToItsBurst) {
  sim::VirtualClock clock;
  auto r = RateLimiter::create(clock);
  admissions(*r, clock, "motionbgs", 30);
  clock.advance(60s);
  const auto at = admissions(*r, clock, "motionbgs", 31);
  EXPECT_EQ(at[29], 0);
  EXPECT_EQ(at[30], 2000);
}

TEST(RateLimiterTest, AStoppedWaitChangesNothing) {
  sim::VirtualClock clock;
  auto r = RateLimiter::create(clock);
  admissions(*r, clock, "motionbgs", 30);
  std::stop_source stop;
  stop.request_stop();
  EXPECT_FALSE(r->wait_for_slot("motionbgs", stop.get_token()));
  // The next caller is admitted as if the stopped one had never waited.
  const auto at = admissions(*r, clock, "motionbgs", 1);
  EXPECT_EQ(at[0], 2000);
}

// Waiting without a thread: the callers past the burst are handed to the
// timer and admitted when their slots come, one each interval; a caller
// whose timer drops it changes nothing.
TEST(RateLimiterTest, WhenSlotAdmitsThroughTheTimerAndHoldsNoThread) {
  sim::VirtualClock clock;
  auto r = RateLimiter::create(clock);
  const SlotTimer timer = [&clock](Clock::Duration d, std::function<void()> fn) { clock.schedule(d, std::move(fn)); };
  const auto start = clock.now();
  std::vector<long> admitted_at;
  for (int i = 0; i < 33; ++i) {
    r->when_slot("motionbgs", timer, [&] { admitted_at.push_back(static_cast<long>((clock.now() - start).count())); });
  }
  EXPECT_EQ(admitted_at.size(), 30u) << "the burst is admitted at once; the rest wait for the timer";
  clock.advance(2000ms);
  clock.advance(2000ms);
  clock.advance(2000ms);
  ASSERT_EQ(admitted_at.size(), 33u);
  EXPECT_EQ(admitted_at[30], 2000);
  EXPECT_EQ(admitted_at[31], 4000);
  EXPECT_EQ(admitted_at[32], 6000);

  // A timer that drops what it was given (its runtime stopped): the caller
  // is never admitted, and the next one comes as if it had never waited.
  bool dropped_admitted = false;
  r->when_slot("motionbgs", [](Clock::Duration, std::function<void()>) {}, [&] { dropped_admitted = true; });
  EXPECT_FALSE(dropped_admitted);
  bool next = false;
  r->when_slot("motionbgs", timer, [&] { next = true; });
  clock.advance(2000ms);
  EXPECT_TRUE(next);
}

TEST(RateLimiterTest, NewIdsGetOneSharedLimiter) {
  sim::VirtualClock clock;
  auto r = RateLimiter::create(clock);
  std::vector<std::shared_ptr<DirectLimiter>> seen(8);
  std::vector<std::jthread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { seen[i] = r->limiter_for("brand-new"); });
  threads.clear();
  for (const auto& l : seen) EXPECT_EQ(l, seen[0]);
  EXPECT_EQ(r->limiter_for("brand-new"), seen[0]);
  EXPECT_NE(r->limiter_for("motionbgs"), seen[0]);
}

TEST(RateLimiterTest, ConcurrentCallersNeverExceedTheBurst) {
  sim::VirtualClock clock;  // never advanced: only the burst can pass
  auto limiter = DirectLimiter(30, clock);
  std::atomic<int> admitted{0};
  std::vector<std::jthread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i)
        if (!limiter.try_acquire()) ++admitted;
    });
  threads.clear();
  EXPECT_EQ(admitted.load(), 30);
}

}  // namespace
}  // namespace calyvane::sources
