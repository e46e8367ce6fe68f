/*
 * Turns each event into a line on standard error, an optional entry for the ring and the daily
 * file, and an entry in the pending batch that feeds the front end. The batch has two senders:
 * on_event once it holds kLogBatchSize entries, and log_flush_loop once its oldest entry has
 * waited long enough. Both swap the entries out under the batch mutex and call the emitter after
 * releasing it, so a listener that logs can push again without deadlock. Both then set last_flush,
 * which spaces the timed sends. close_feed gates the sends made by on_event; the flush thread is
 * ended through LogFlushThread::stop.
 */
#include "logging/log_layer.hpp"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "core/calendar_time.hpp"
#include "core/text_case.hpp"
#include "logging/daily_file.hpp"
#include "logging/levels.hpp"

namespace calyvane {

namespace {

// The strings are the parameters of a terminal colour sequence, completed by append_colored. The
// return after the switch covers a value outside the enumerators, which gets the Info colour.
std::string_view label_color(log::Level level) {
  switch (level) {
    case log::Level::Trace: return "2;35";
    case log::Level::Debug: return "36";
    case log::Level::Info: return "32";
    case log::Level::Warn: return "1;33";
    case log::Level::Error: return "1;31";
  }
  return "32";
}

void append_colored(std::string& out, std::string_view sgr, std::string_view text, bool color) {
  if (color) {
    out += "\x1b[";
    out += sgr;
    out += 'm';
  }
  out += text;
  if (color) out += "\x1b[0m";
}

// May return nothing when the other sender was quicker. The swap leaves the batch empty, so the
// next push counts as a first entry and wakes the flush thread again.
std::vector<LogEntry> take_all(PendingLogBatch& batch) {
  std::lock_guard lock(batch.mutex);
  std::vector<LogEntry> taken;
  taken.swap(batch.entries);
  return taken;
}

void mark_flushed(PendingLogBatch& batch) {
  std::lock_guard lock(batch.mutex);
  batch.last_flush = std::chrono::steady_clock::now();
}

}  // namespace

void write_stderr_line(std::string_view line) {
  // One call for the whole line, since stdio locks the stream per call and so keeps lines of
  // different threads from mixing.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void emit_log_entries(const LogEventEmitter& emitter, const std::vector<LogEntry>& entries) {
  if (!emitter) return;
  try {
    emitter(kLogEntryEvent, entries_to_json(entries));
  } catch (...) {
    // A failed send is dropped; logging never fails its caller.
  }
}

void LogFieldVisitor::record_field(std::string_view name, std::string_view value) {
  // The size check keeps a lone quote, which is both first and last character, from being
  // stripped. Only one pair goes: "a b" in quotes becomes a b.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  if (name == "message") {
    message = std::string(value);
  } else {
    fields.emplace_back(std::string(name), std::string(value));
  }
}

LogFieldVisitor LogFieldVisitor::visit(const log::Event& event) {
  LogFieldVisitor v;
  // Set before the fields are read, so that a field named "message" can replace it.
  v.message = event.message;
  v.fields.reserve(event.fields.size());
  for (const auto& f : event.fields) v.record_field(f.key, f.value);
  return v;
}

std::string format_stderr_line(std::chrono::system_clock::time_point now, log::Level level, std::string_view target,
                               const LogFieldVisitor& collected, bool color) {
  std::string line;
  line.reserve(64 + target.size() + collected.message.size());
  line += '[';
  append_colored(line, "90", utc_time_text(now), color);
  line += "] [";
  // Padded before colouring, so the escape bytes do not count towards the width of five.
  append_colored(line, label_color(level), fmt::format("{:<5}", level_label(level)), color);
  line += "] [";
  std::string module;
  // Escaped before colouring; the other way round, the colour sequences themselves would be
  // written out as visible text.
  append_escaped_controls(module, module_of_target(target));
  append_colored(line, "1;34", module, color);
  line += "] ";
  append_escaped_controls(line, collected.message);
  for (const auto& [k, v] : collected.fields) {
    line += ' ';
    append_escaped_controls(line, k);
    line += '=';
    append_escaped_controls(line, v);
  }
  line += '\n';
  return line;
}

bool log_color_enabled(const char* env_value, bool stdout_is_terminal) {
  if (env_value != nullptr) {
    // A value such as "1" does not force colour on; it leaves the choice to the terminal check.
    const std::string v = lowercase_ascii(trim_unicode(env_value));
    if (v == "0" || v == "false" || v == "no") return false;
  }
  return stdout_is_terminal;
}

// An empty sink is replaced by write_stderr_line, because calling an empty std::function throws.
// An empty emitter is kept: emit_log_entries returns early for it.
LogLayer::LogLayer(bool color, LogEventEmitter emitter, std::shared_ptr<PendingLogBatch> batch,
                   std::shared_ptr<LogManager> manager, LogLineSink stderr_sink)
    : color_(color),
      emitter_(std::move(emitter)),
      batch_(std::move(batch)),
      manager_(std::move(manager)),
      stderr_sink_(stderr_sink ? std::move(stderr_sink) : LogLineSink(write_stderr_line)) {}

// Reads the clock on each call, so the stored entry and the feed entry of one event can carry
// slightly different times.
LogEntry LogLayer::make_entry(const log::Event& event, const LogFieldVisitor& collected) const {
  return LogEntry{format_entry_timestamp(manager_->clock().now()), std::string(entry_level_name(event.level)),
                  module_of_target(event.target), collected.message, fields_to_data(collected.fields)};
}

void LogLayer::on_event(const log::Event& event) {
  const LogFieldVisitor collected = LogFieldVisitor::visit(event);

  // Standard error first; no lock is held while writing.
  stderr_sink_(format_stderr_line(manager_->clock().now(), event.level, event.target, collected, color_));

  // The ring and the daily file keep only events at or above the capture level.
  if (level_rank(event.level) >= manager_->capture_level()) {
    LogEntry entry = make_entry(event, collected);
    // Passes a copy, as the daily file still needs the entry.
    manager_->push_entry(entry);
    append_to_daily_file(*manager_, entry);
  }

  // The live feed gets every event; a full batch is sent from this thread.
  const std::size_t pending = batch_->push(make_entry(event, collected));
  // Uses >= because other threads can push past ten before the batch is taken. Once the feed is
  // closed, entries just stay in the batch. An emitter that throws does not skip leave_feed, since
  // emit_log_entries swallows the exception.
  if (pending >= kLogBatchSize && enter_feed()) {
    std::vector<LogEntry> taken = take_all(*batch_);
    if (!taken.empty()) {
      emit_log_entries(emitter_, taken);
      mark_flushed(*batch_);
    }
    leave_feed();
  }
}

namespace {
// Sends this thread is inside (an emitter's listener may log in turn).
thread_local int t_feed_depth = 0;
}  // namespace

// Tests the flag and counts the send under one lock, so no send can slip in after close_feed has
// set the flag. Each true result must be paired with leave_feed on the same thread, because the
// depth is per thread.
bool LogLayer::enter_feed() {
  std::lock_guard lock(feed_mutex_);
  if (feed_closed_) return false;
  ++feed_active_;
  ++t_feed_depth;
  return true;
}

void LogLayer::leave_feed() {
  std::lock_guard lock(feed_mutex_);
  --t_feed_depth;
  if (--feed_active_ == 0) feed_idle_.notify_all();
}

void LogLayer::close_feed() {
  std::unique_lock lock(feed_mutex_);
  feed_closed_ = true;
  // Closed from inside a send on this thread: wait only for the others.
  const int own = t_feed_depth;
  feed_idle_.wait(lock, [&] { return feed_active_ <= own; });
}

std::size_t PendingLogBatch::push(LogEntry entry) {
  std::size_t pending = 0;
  {
    std::lock_guard lock(mutex);
    // Only the first entry sets the time, so later ones cannot postpone the send.
    if (entries.empty()) first_pending = std::chrono::steady_clock::now();
    entries.push_back(std::move(entry));
    pending = entries.size();
  }
  // Later entries need no wake-up: the flush thread is already waiting for its due time.
  if (pending == 1) wake.notify_all();
  return pending;
}

// Holds the batch mutex except while waiting or sending.
void log_flush_loop(const LogEventEmitter& emitter, PendingLogBatch& batch, std::chrono::milliseconds interval,
                    std::stop_token stop) {
  std::unique_lock lock(batch.mutex);
  while (!stop.stop_requested()) {
    // Asleep until something is pending: no periodic wake-ups while idle.
    if (!batch.wake.wait(lock, stop, [&] { return !batch.entries.empty(); })) break;
    batch.flush_wakeups.fetch_add(1, std::memory_order_relaxed);
    // With an interval of 100 ms, a first entry at 1000 and a last send at 950 give 1100. If that
    // send ended at 1040, while the entry was already waiting, the result is 1140.
    const auto due = std::max(batch.first_pending, batch.last_flush) + interval;
    // The logging thread may send the batch meanwhile (ten entries).
    if (batch.wake.wait_until(lock, stop, due, [&] { return batch.entries.empty(); })) continue;
    // A stop request also ends the wait above with entries still pending; they are left in the
    // batch.
    if (stop.stop_requested()) break;
    batch.flush_wakeups.fetch_add(1, std::memory_order_relaxed);
    // The logging thread may have sent and new entries arrived since.
    if (std::chrono::steady_clock::now() < std::max(batch.first_pending, batch.last_flush) + interval) continue;
    std::vector<LogEntry> taken;
    taken.swap(batch.entries);
    lock.unlock();
    emit_log_entries(emitter, taken);
    lock.lock();
    // Taken after the send, so a slow emitter still gets a full interval before the next timed
    // one.
    batch.last_flush = std::chrono::steady_clock::now();
  }
}

LogFlushThread::LogFlushThread(LogEventEmitter emitter, std::shared_ptr<PendingLogBatch> batch,
                               std::chrono::milliseconds interval, ThreadNamer name_thread)
    : emitter_(std::move(emitter)), batch_(std::move(batch)), interval_(interval) {
  // Started in the body, once the members that the thread reads are initialised.
  thread_ = std::jthread([this, name_thread = std::move(name_thread)](std::stop_token stop) {
    if (name_thread) name_thread("calyvane-logs");
    // An exception leaving a thread's function would end the process, so it is logged and the
    // thread returns.
    try {
      log_flush_loop(emitter_, *batch_, interval_, stop);
    } catch (const std::exception& e) {
      log::error("LOGS", "log flush thread stopped", {{"error", e.what()}});
    } catch (...) {
      log::error("LOGS", "log flush thread stopped");
    }
  });
}

LogFlushThread::~LogFlushThread() { stop(); }

// A second call returns at once, so the destructor may follow an explicit stop. The stop request
// wakes both waits in log_flush_loop. Must not be called from the flush thread, which would be
// joining itself.
void LogFlushThread::stop() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
}

}  // namespace calyvane
