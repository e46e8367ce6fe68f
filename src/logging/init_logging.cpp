/*
 * Builds the logging system in dependency order and takes it down again. The layer and the flush
 * thread share one batch, and the layer is installed last, so events reach it only once the parts
 * it was given exist. Until then they go to the plain standard-error writer.
 */
#include "logging/init_logging.hpp"

#include <cstdlib>
#include <system_error>

#include "core/utf8.hpp"
#include "logging/daily_file.hpp"
#include "logging/levels.hpp"

namespace calyvane {

log::Filter initial_log_filter(const std::optional<std::string>& env_text) {
  if (env_text && utf8::is_valid(*env_text)) {
    // A rejected text falls through to the default without a message.
    if (auto f = log::Filter::parse(*env_text)) return std::move(*f);
  }
  return build_log_filter("info");
}

LoggingSystem::~LoggingSystem() { shutdown(); }

void LoggingSystem::shutdown() {
  // The destructor runs this again after an explicit shutdown; the reset pointer then skips the
  // thread.
  if (flush_thread_) {
    flush_thread_->stop();
    flush_thread_.reset();
  }
  if (layer) {
    // Take the layer out only when it is still ours.
    auto previous = log::install_layer(nullptr);
    // Another system's layer goes back in; between the two exchanges events use the plain writer.
    if (previous && previous != layer) log::install_layer(std::move(previous));
    // A thread that picked the layer up just before may still be sending.
    layer->close_feed();
  }
}

std::unique_ptr<LoggingSystem> init_logging(LoggingOptions options) {
  std::error_code ec;
  std::filesystem::create_directories(options.logs_dir, ec);
  const log::Clock& clock = *options.clock;
  // A folder that could not be created does not stop the start, since pruning returns when it
  // cannot open it.
  prune_old_logs(options.logs_dir, clock.today());

  auto system = std::make_unique<LoggingSystem>();
  system->manager = std::make_shared<LogManager>(options.logs_dir, clock);
  system->filter_handle = std::make_shared<LogFilterHandle>();

  std::optional<std::string> filter_text = options.filter_text;
  // A given option wins even when its text is later rejected; the environment is not consulted
  // then.
  if (!filter_text) {
    if (const char* env = std::getenv(kLogFilterEnv)) filter_text = std::string(env);
  }
  const bool color = options.color ? *options.color
                                   : log_color_enabled(std::getenv(kLogColorEnv), options.stdout_is_terminal);

  system->batch = std::make_shared<PendingLogBatch>();
  system->layer = std::make_shared<LogLayer>(color, options.emitter, system->batch, system->manager,
                                             std::move(options.stderr_sink));
  system->flush_thread_ = std::make_unique<LogFlushThread>(options.emitter, system->batch, kLogFlushInterval,
                                                           std::move(options.name_thread));

  (void)system->filter_handle->reload(initial_log_filter(filter_text));
  log::install_layer(system->layer);
  log::info("STARTUP", "Logging system initialized");
  return system;
}

}  // namespace calyvane
