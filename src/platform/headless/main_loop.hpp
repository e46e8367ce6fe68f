#pragma once
// A plain event loop on a thread of its own: jobs run one at a time, in the
// order they were posted (a job may be put in front of the queue). When the
// loop ends, jobs still queued are destroyed unrun, and later posts are
// refused, so nothing that waits on a job can wait forever.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace calyvane::shell {

class MainLoop {
 public:
  using Job = std::function<void()>;

  MainLoop() = default;
  ~MainLoop();
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;

  void start();
  // False (and `job` destroyed unrun) once the loop has ended.
  bool post(Job job);
  bool post_front(Job job);
  // Ends the loop after the job running now; safe from any thread,
  // including the loop's own.
  void stop();
  // Stops and waits for the loop thread (never call it from the loop).
  void join();

  bool on_loop_thread() const { return std::this_thread::get_id() == loop_thread_id_; }
  bool ended() const;

 private:
  bool push(Job job, bool front);
  void run();

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Job> queue_;
  bool stopping_ = false;
  bool ended_ = false;
  std::thread thread_;
  std::thread::id loop_thread_id_;
};

}  // namespace calyvane::shell
