/*
 * Binds the catalog's timer and blocking work to the worker pools, which both functions hold by
 * reference and which must outlive them.
 */
#include "commands/catalog_runtime.hpp"

#include <exception>
#include <memory>

#include <asio/steady_timer.hpp>

#include "logging/log.hpp"

namespace calyvane::commands {

CatalogRuntime pool_runtime(shell::WorkerPools& pools) {
  CatalogRuntime rt;
  rt.timer = [&pools](Clock::Duration delay, std::function<void()> fn) {
    auto timer = std::make_shared<asio::steady_timer>(pools.tasks().get_executor(), delay);
    // The handler holds its own timer, because destroying the timer would cancel the wait; a
    // cancelled wait skips the job.
    timer->async_wait([timer, fn = std::move(fn)](const asio::error_code& ec) {
      if (ec) return;
      try {
        fn();
      } catch (const std::exception& e) {
        log::error("CATALOG", "catalog timer job failed", {{"error", e.what()}});
      } catch (...) {
        log::error("CATALOG", "catalog timer job failed");
      }
    });
  };
  rt.run_blocking = [&pools](std::function<void()> job) { pools.spawn_blocking(std::move(job), "catalog"); };
  return rt;
}

}  // namespace calyvane::commands
