/*
 * Sizes, runs and stops the two pools; a job posted through `post_guarded` marks its thread, and
 * whatever it throws ends at the panic hook or in the log.
 */
#include "platform/shell/worker_pools.hpp"

#include <algorithm>
#include <atomic>
#include <thread>

#include "logging/log.hpp"

namespace calyvane::shell {

namespace {
thread_local bool t_on_pool_thread = false;
std::atomic<WorkerPools::PanicHook> g_panic_hook{nullptr};

std::size_t cores() { return std::max<std::size_t>(1, std::thread::hardware_concurrency()); }
}  // namespace

// With 8 cores the defaults are 8 and 16 threads; with one core, or an unknown count, they are 2
// and 4.
WorkerPools::WorkerPools(Sizes sizes)
    : tasks_(sizes.tasks ? sizes.tasks : std::max<std::size_t>(2, cores())),
      blocking_(sizes.blocking ? sizes.blocking : std::max<std::size_t>(4, 2 * cores())) {}

WorkerPools::~WorkerPools() { stop(); }

// Both pools stop before either is joined, so neither takes up queued jobs while the other winds
// down. A pool thread calling this would be joining itself.
void WorkerPools::stop() {
  tasks_.stop();
  blocking_.stop();
  tasks_.join();
  blocking_.join();
}

bool WorkerPools::on_pool_thread() { return t_on_pool_thread; }
void WorkerPools::mark_pool_thread() { t_on_pool_thread = true; }

void WorkerPools::set_panic_hook(PanicHook hook) { g_panic_hook.store(hook); }

void WorkerPools::post_guarded(asio::thread_pool& pool, std::function<void()> job, std::string what) {
  asio::post(pool, [job = std::move(job), what = std::move(what)] {
    t_on_pool_thread = true;
    try {
      job();
    } catch (...) {
      if (const auto hook = g_panic_hook.load()) {
        hook(what);
        return;
      }
      // Rethrown only to learn the type and reach `what()`.
      try {
        throw;
      } catch (const std::exception& e) {
        log::error("RUNTIME", "job failed", {{"job", what}, {"error", e.what()}});
      } catch (...) {
        log::error("RUNTIME", "job failed", {{"job", what}, {"error", "unknown exception"}});
      }
    }
  });
}

}  // namespace calyvane::shell
