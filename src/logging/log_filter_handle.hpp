#pragma once
// The handle through which the log commands replace the process-wide filter
// at run time (registered as managed state).
#include <mutex>
#include <string_view>

#include "core/error.hpp"
#include "logging/filter.hpp"

namespace calyvane {

class LogFilterHandle {
 public:
  static constexpr std::string_view kManagedStateName = "LogFilterHandle";

  // Installs the filter for every event from now on.
  Result<void> reload(log::Filter filter) {
    std::lock_guard lock(mutex_);
    log::replace_filter(std::move(filter));
    return {};
  }

 private:
  std::mutex mutex_;
};

}  // namespace calyvane
