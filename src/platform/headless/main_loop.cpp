/*
 * Runs queued jobs one at a time on a worker thread. Posting goes through push(), which adds to
 * the deque under the mutex and wakes run(); run() takes a job under the lock but calls it
 * unlocked, so a job may itself post or stop. Both run() and join() set ended_ and empty the
 * queue.
 */
#include "platform/headless/main_loop.hpp"

#include "logging/log.hpp"

namespace calyvane::shell {

MainLoop::~MainLoop() { join(); }

void MainLoop::start() {
  std::lock_guard lock(mutex_);
  // Holding the mutex while the thread is created keeps run() from taking its first job until
  // loop_thread_id_ is set.
  if (thread_.joinable() || ended_) return;
  thread_ = std::thread([this] { run(); });
  loop_thread_id_ = thread_.get_id();
}

bool MainLoop::push(Job job, bool front) {
  {
    std::lock_guard lock(mutex_);
    if (!stopping_ && !ended_) {
      if (front) {
        queue_.push_front(std::move(job));
      } else {
        queue_.push_back(std::move(job));
      }
      cv_.notify_one();
      return true;
    }
  }
  // Destroy the refused job outside the lock: its captures may wake waiters.
  job = nullptr;
  return false;
}

bool MainLoop::post(Job job) { return push(std::move(job), false); }
bool MainLoop::post_front(Job job) { return push(std::move(job), true); }

void MainLoop::stop() {
  std::lock_guard lock(mutex_);
  stopping_ = true;
  cv_.notify_all();
}

bool MainLoop::ended() const {
  std::lock_guard lock(mutex_);
  return ended_ || stopping_;
}

void MainLoop::join() {
  stop();
  if (thread_.joinable() && !on_loop_thread()) thread_.join();
  std::deque<Job> leftover;
  {
    // Covers a loop that was never started, where no run() exists to drop the queued jobs.
    std::lock_guard lock(mutex_);
    ended_ = true;
    leftover.swap(queue_);
  }
}

void MainLoop::run() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Checked before the queue is read, so a stop abandons the jobs still waiting.
      if (stopping_) break;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      job();
    } catch (const std::exception& e) {
      log::error("SHELL", "main-thread job failed", {{"error", e.what()}});
    } catch (...) {
      log::error("SHELL", "main-thread job failed", {{"error", "unknown exception"}});
    }
  }
  std::deque<Job> leftover;
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    leftover.swap(queue_);
  }
  // `leftover` is destroyed here, outside the lock.
}

}  // namespace calyvane::shell
