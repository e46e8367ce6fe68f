#pragma once
// A mutex whose wait can end at a deadline, on a plain mutex and a condition
// variable. std::timed_mutex does the same, but GCC 12's waits in
// pthread_mutex_clocklock, which ThreadSanitizer does not follow: every lock
// taken that way then reads as the unlock of a mutex nobody holds, and the
// accesses it guards as races.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace calyvane {

class DeadlineMutex {
 public:
  void lock() {
    std::unique_lock guard(mu_);
    free_.wait(guard, [this] { return !held_; });
    held_ = true;
  }

  bool try_lock() {
    std::lock_guard guard(mu_);
    if (held_) return false;
    held_ = true;
    return true;
  }

  template <typename Clock, typename Duration>
  bool try_lock_until(const std::chrono::time_point<Clock, Duration>& deadline) {
    std::unique_lock guard(mu_);
    if (!free_.wait_until(guard, deadline, [this] { return !held_; })) return false;
    held_ = true;
    return true;
  }

  void unlock() {
    {
      std::lock_guard guard(mu_);
      held_ = false;
    }
    free_.notify_one();
  }

 private:
  std::mutex mu_;
  std::condition_variable free_;
  bool held_ = false;
};

}  // namespace calyvane
