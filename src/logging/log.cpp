#include "logging/log.hpp"

#include "core/calendar_time.hpp"
#include "logging/log_entry.hpp"

#include <atomic>
#include <cstdio>

namespace calyvane::log {

namespace {

const char* label(Level l) {
  switch (l) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "INFO";
}

// Until the application installs its layer, events go to standard error in
// the same line form, without colour.
void write_plain(const Event& e) {
  const std::string ts = utc_time_text(std::chrono::system_clock::now());
  std::string line = fmt::format("[{}] [{:<5}] [", ts, label(e.level));
  append_escaped_controls(line, e.target);
  line += "] ";
  append_escaped_controls(line, e.message);
  for (const auto& f : e.fields) {
    line += ' ';
    append_escaped_controls(line, f.key);
    line += '=';
    append_escaped_controls(line, f.value);
  }
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// Never destroyed: threads that were never joined may still log while the
// process exits.
std::atomic<std::shared_ptr<Layer>>& layer_slot() {
  static auto* slot = new std::atomic<std::shared_ptr<Layer>>();
  return *slot;
}

}  // namespace

std::shared_ptr<Layer> install_layer(std::shared_ptr<Layer> layer) {
  return layer_slot().exchange(std::move(layer), std::memory_order_acq_rel);
}

void emit(Level level, std::string_view target, std::string message, Fields fields) {
  if (!enabled(level, target)) return;
  const Event event{level, target, message, fields};
  if (auto layer = layer_slot().load(std::memory_order_acquire)) {
    layer->on_event(event);
  } else {
    write_plain(event);
  }
}

}  // namespace calyvane::log
