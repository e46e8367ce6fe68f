#pragma once
// Starting the program's logging system: the logs folder and its pruning,
// the manager with its ring, the initial filter (environment variable
// CALYVANE_LOG, default "info"), the colour flag, the flush thread and the
// process-wide installation of the layer.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "logging/log_clock.hpp"
#include "logging/log_filter_handle.hpp"
#include "logging/log_layer.hpp"
#include "logging/log_manager.hpp"

namespace calyvane {

inline constexpr const char* kLogFilterEnv = "CALYVANE_LOG";
inline constexpr const char* kLogColorEnv = "CALYVANE_LOG_COLOR";

struct LoggingOptions {
  // The `logs` folder of the local data root.
  std::filesystem::path logs_dir;
  // The shell's event emitter; may be empty until the shell exists.
  LogEventEmitter emitter;
  const log::Clock* clock = &log::system_clock();
  // Where standard-error lines go (standard error when empty).
  LogLineSink stderr_sink;
  // The initial filter text; when not given, CALYVANE_LOG is read.
  std::optional<std::string> filter_text;
  // Colour of the standard-error lines; when not given, CALYVANE_LOG_COLOR
  // and whether standard output is a terminal decide.
  std::optional<bool> color;
  // Whether standard output is a terminal (the caller asks the platform).
  bool stdout_is_terminal = false;
  // Names the flush thread (the caller hands in the platform's call).
  ThreadNamer name_thread;
};

// The running logging system. It lives as long as the process in the
// application; shutdown() (also run by the destructor) stops the flush thread
// and takes the layer out again, which tests rely on.
class LoggingSystem {
 public:
  std::shared_ptr<LogManager> manager;
  std::shared_ptr<LogFilterHandle> filter_handle;
  std::shared_ptr<PendingLogBatch> batch;
  std::shared_ptr<LogLayer> layer;

  ~LoggingSystem();
  void shutdown();

 private:
  friend std::unique_ptr<LoggingSystem> init_logging(LoggingOptions options);
  std::unique_ptr<LogFlushThread> flush_thread_;
};

// The filter a start begins with: the environment text when it is set, valid
// UTF-8 and accepted as directives; else build_log_filter("info").
log::Filter initial_log_filter(const std::optional<std::string>& env_text);

std::unique_ptr<LoggingSystem> init_logging(LoggingOptions options);

}  // namespace calyvane
