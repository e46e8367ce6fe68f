#include "logging/log.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>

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
}  // namespace

bool enabled(Level level, std::string_view) { return level <= Level::Info; }

void emit(Level level, std::string_view target, std::string message, Fields fields) {
  if (!enabled(level, target)) return;
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char ts[32];
  std::strftime(ts, sizeof ts, "%Y-%m-%dT%H:%M:%SZ", &tm);
  std::string line = fmt::format("[{}] [{:<5}] [{}] {}", ts, label(level), target, message);
  for (const auto& f : fields) line += fmt::format(" {}={}", f.key, f.value);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace calyvane::log
