#pragma once
// Where the catalog commands' work runs. A wait for a rate-limit slot (or
// for a time limit) holds no thread: a timer brings the work back when it is
// due, and the sources' blocking requests run on the blocking side. The
// commands answer through a completion, once their work has ended.
#include <functional>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "platform/shell/worker_pools.hpp"
#include "services/sources/rate_limiter.hpp"

namespace calyvane::commands {

struct CatalogRuntime {
  sources::SlotTimer timer;
  std::function<void(std::function<void()>)> run_blocking;
};

// Timers on the "tasks" pool (their callbacks only hand work on), work on
// the "blocking" pool.
CatalogRuntime pool_runtime(shell::WorkerPools& pools);

// A command's answer, given once.
using CatalogDone = std::function<void(Result<nlohmann::json>)>;

}  // namespace calyvane::commands
