#pragma once
// The program's own layer: every event that passes the filter becomes a line
// on standard error and, when at or above the capture level, an entry in the
// ring and a line in the daily file; every such event also joins the live
// feed to the front end ("logs:new-entry"), sent in batches of 10 from the
// logging thread or by the flush thread when events come slowly.
#include <chrono>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "logging/log.hpp"
#include "logging/log_entry.hpp"
#include "logging/log_manager.hpp"

namespace calyvane {

inline constexpr std::string_view kLogEntryEvent = "logs:new-entry";
inline constexpr std::size_t kLogBatchSize = 10;
inline constexpr std::chrono::milliseconds kLogFlushInterval{100};

// Sends a named event with a JSON payload to every window of the front end.
// The shell's event emitter is wired here; failures are the emitter's to
// swallow (an exception is caught and ignored).
using LogEventEmitter = std::function<void(std::string_view event, const nlohmann::json& payload)>;

// Receives one finished standard-error line (with its line feed).
using LogLineSink = std::function<void(std::string_view line)>;
void write_stderr_line(std::string_view line);

// Entries not yet sent to the front end. The flush thread sleeps on `wake`
// until the first entry arrives, so an application that logs nothing costs
// no wake-ups at all.
struct PendingLogBatch {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::vector<LogEntry> entries;
  std::chrono::steady_clock::time_point last_flush = std::chrono::steady_clock::now();
  // When the oldest pending entry arrived (meaningful while entries is not empty).
  std::chrono::steady_clock::time_point first_pending = last_flush;
  // How often the flush thread woke up (for tests and the benchmark).
  std::atomic<std::uint64_t> flush_wakeups{0};

  // Appends under the lock and wakes the flush thread for the first entry;
  // answers the number of pending entries.
  std::size_t push(LogEntry entry);
};

// Emits "logs:new-entry" with the entries as a JSON array.
void emit_log_entries(const LogEventEmitter& emitter, const std::vector<LogEntry>& entries);

// What is collected from one event: its message (a field named "message"
// replaces it) and its other fields in arrival order, a value wrapped in
// double quotes losing them.
struct LogFieldVisitor {
  std::string message;
  LogFieldList fields;

  void record_field(std::string_view name, std::string_view value);
  static LogFieldVisitor visit(const log::Event& event);
};

// "[time] [LABEL] [module] message key=value...\n", with terminal colours on
// the three bracketed parts when `color` is set.
std::string format_stderr_line(std::chrono::system_clock::time_point now, log::Level level, std::string_view target,
                               const LogFieldVisitor& collected, bool color);

// Colour of the standard-error lines: off when `CALYVANE_LOG_COLOR` (trimmed,
// lower-cased) is "0", "false" or "no"; otherwise on exactly when standard
// output is a terminal.
bool log_color_enabled(const char* env_value, bool stdout_is_terminal);

class LogLayer final : public log::Layer {
 public:
  LogLayer(bool color, LogEventEmitter emitter, std::shared_ptr<PendingLogBatch> batch,
           std::shared_ptr<LogManager> manager, LogLineSink stderr_sink = write_stderr_line);

  void on_event(const log::Event& event) override;

  // Ends the live feed: later events no longer reach the emitter, and a send
  // in progress on another thread is waited for, so whatever the emitter
  // refers to (the shell) may go once this returns. A thread that loaded the
  // layer just before it was taken out may still be inside on_event.
  void close_feed();

  const std::shared_ptr<LogManager>& manager() const { return manager_; }
  const std::shared_ptr<PendingLogBatch>& batch() const { return batch_; }

 private:
  LogEntry make_entry(const log::Event& event, const LogFieldVisitor& collected) const;
  bool enter_feed();
  void leave_feed();

  std::mutex feed_mutex_;
  std::condition_variable feed_idle_;
  int feed_active_ = 0;
  bool feed_closed_ = false;

  const bool color_;
  const LogEventEmitter emitter_;
  const std::shared_ptr<PendingLogBatch> batch_;
  const std::shared_ptr<LogManager> manager_;
  const LogLineSink stderr_sink_;
};

// The named thread ("calyvane-logs") that sends the pending live feed. It
// runs until stop() or destruction.
// The flush thread's body: sleeps until an entry is pending, then sends the
// pending entries one interval after the first of them arrived (and at
// least one interval after the last send), unless the logging thread sent
// them first; returns on stop.
void log_flush_loop(const LogEventEmitter& emitter, PendingLogBatch& batch, std::chrono::milliseconds interval,
                    std::stop_token stop);

// Names the calling thread for debuggers and process listings. Logging sits
// below the platform, so whoever starts it hands this in (empty: unnamed).
using ThreadNamer = std::function<void(std::string_view)>;

class LogFlushThread {
 public:
  LogFlushThread(LogEventEmitter emitter, std::shared_ptr<PendingLogBatch> batch,
                 std::chrono::milliseconds interval = kLogFlushInterval, ThreadNamer name_thread = {});
  ~LogFlushThread();
  LogFlushThread(const LogFlushThread&) = delete;
  LogFlushThread& operator=(const LogFlushThread&) = delete;

  // Asks the thread to stop and waits for it; pending entries stay pending.
  void stop();

 private:
  const LogEventEmitter emitter_;
  const std::shared_ptr<PendingLogBatch> batch_;
  const std::chrono::milliseconds interval_;
  std::jthread thread_;
};

}  // namespace calyvane
