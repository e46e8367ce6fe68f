#pragma once
// The two worker pools every command and service runs on: "tasks" for short
// asynchronous work (task commands, searches, timers through
// asio::steady_timer on `tasks().get_executor()`), "blocking" for long
// blocking work (file copies, probes). Each job runs inside a catch-all:
// what escapes is handed to the panic hook the application installs (the
// same handling as a panic on any of its threads), or logged when there is
// none. Nothing thrown on a pool thread ends the process.
//
// Stopping abandons queued jobs (their captured replies then answer with an
// error, see Reply) and joins the threads.
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <type_traits>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

namespace calyvane::shell {

class WorkerPools {
 public:
  struct Sizes {
    std::size_t tasks = 0;     // 0: the number of cores, at least 2
    std::size_t blocking = 0;  // 0: twice the number of cores, at least 4
  };
  WorkerPools() : WorkerPools(Sizes{}) {}
  explicit WorkerPools(Sizes sizes);
  ~WorkerPools();
  WorkerPools(const WorkerPools&) = delete;
  WorkerPools& operator=(const WorkerPools&) = delete;

  asio::thread_pool& tasks() { return tasks_; }
  asio::thread_pool& blocking() { return blocking_; }

  void spawn(std::function<void()> job, std::string what = "task") { post_guarded(tasks_, std::move(job), std::move(what)); }
  void spawn_blocking(std::function<void()> job, std::string what = "blocking job") {
    post_guarded(blocking_, std::move(job), std::move(what));
  }

  // Runs `f` on a pool and hands its result (or its exception) back through a
  // future; for the few places that wait on a pool from a plain thread.
  template <typename F>
  auto run_task(F f) -> std::future<std::invoke_result_t<F>> { return run_on(tasks_, std::move(f)); }
  template <typename F>
  auto run_blocking(F f) -> std::future<std::invoke_result_t<F>> { return run_on(blocking_, std::move(f)); }

  // Whether the calling thread is one of the pools' threads.
  static bool on_pool_thread();

  // Called inside the catch block of a job that threw, with the job's name;
  // the exception is the one being handled. Null: the failure is logged.
  using PanicHook = void (*)(std::string_view job);
  static void set_panic_hook(PanicHook hook);

  void stop();

 private:
  static void mark_pool_thread();
  static void post_guarded(asio::thread_pool& pool, std::function<void()> job, std::string what);

  template <typename F>
  static auto run_on(asio::thread_pool& pool, F f) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(f));
    auto future = task->get_future();
    // packaged_task stores exceptions in the future; nothing escapes here.
    asio::post(pool, [task] {
      mark_pool_thread();
      (*task)();
    });
    return future;
  }

  asio::thread_pool tasks_;
  asio::thread_pool blocking_;
};

}  // namespace calyvane::shell
