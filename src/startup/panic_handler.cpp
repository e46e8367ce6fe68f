/*
 * Turns an uncaught exception into a crash record and then ends the player process. The terminate
 * handler and the guarded thread wrapper both read the current exception into a report and hand it
 * to the same writer; the first goes on to end the process, the second lets only its thread
 * finish. The writer uses the normal logger and, until logging is marked ready, also appends a
 * line to the daily file itself. Fatal signals have handlers of their own, which are given the
 * player id and the crash flag.
 */
#include "startup/panic_handler.hpp"

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>

#include "core/json_escape.hpp"
#include "logging/daily_file.hpp"
#include "logging/log.hpp"
#include "logging/log_entry.hpp"
#include "platform/crash_signals.hpp"
#include "services/mpv/player_process_id.hpp"
#include "startup/data_dirs.hpp"

namespace calyvane {

namespace {

std::atomic<bool> g_logging_ready{false};
std::atomic<bool> g_crash_reported{false};
std::terminate_handler g_previous_terminate = nullptr;

std::string replace_all(std::string s, char from, char to) {
  for (auto& c : s) {
    if (c == from) c = to;
  }
  return s;
}

[[noreturn]] void on_terminate() {
  write_crash_to_daily_log(report_current_exception());
  g_crash_reported = true;
  // Calling this handler again from itself would recurse without end, hence the comparison; abort
  // follows if the previous handler is absent or returns.
  if (g_previous_terminate && g_previous_terminate != on_terminate) g_previous_terminate();
  std::abort();
}

}  // namespace

void set_logging_ready() { g_logging_ready.exchange(true); }
bool logging_ready() { return g_logging_ready.load(); }

void panic(const std::string& message, std::source_location where) { throw Panic(message, where); }

std::string crash_file_line(std::string_view local_time, const CrashReport& report) {
  // Quotes become single quotes and the path takes forward slashes, so the
  // line reads the same everywhere; whatever else the texts hold is escaped,
  // so the object stays valid JSON.
  std::string json = "{\"panic_file\":";
  append_json_string(json, replace_all(report.file, '\\', '/'));
  json += ",\"panic_line\":" + std::to_string(report.line);
  json += ",\"panic_column\":" + std::to_string(report.column);
  json += ",\"panic_payload\":";
  append_json_string(json, replace_all(report.payload, '"', '\''));
  json += "}";
  std::string line = "[";
  line.append(local_time);
  line += "] [ERROR] [STARTUP] ";
  line.append(kPanicMessage);
  line += " | " + json + "\n";
  return line;
}

// Only a Panic carries a source location, so other exceptions keep `<unknown>` and 0:0. With no
// current exception, a null C string or an unknown type, the placeholder payload stays too.
CrashReport report_current_exception() {
  CrashReport r{"<unknown>", 0, 0, std::string(kNonStringPayload)};
  auto e = std::current_exception();
  if (!e) return r;
  try {
    std::rethrow_exception(e);
  } catch (const Panic& p) {
    r.file = p.where().file_name();
    r.line = p.where().line();
    r.column = p.where().column();
    r.payload = p.what();
  } catch (const std::exception& ex) {
    r.payload = ex.what();
  } catch (const std::string& s) {
    r.payload = s;
  } catch (const char* s) {
    r.payload = s ? s : std::string(kNonStringPayload);
  } catch (...) {
  }
  return r;
}

void write_crash_to_daily_log(const CrashReport& report) {
  try {
    if (log::enabled(log::Level::Error, "STARTUP")) {
      log::error("STARTUP", std::string(kPanicMessage),
                 {{"panic_file", report.file},
                  {"panic_line", report.line},
                  {"panic_column", report.column},
                  {"panic_payload", report.payload}});
    }
    if (!logging_ready()) {
      const auto dir = local_data_dir() / "logs";
      std::error_code ec;
      std::filesystem::create_directories(dir, ec);
      const auto now = std::chrono::system_clock::now();
      const std::chrono::seconds offset{platform::current_utc_offset_seconds()};
      // The offset is added before rounding down to days, so the file is named after the local
      // date: 23:30 UTC with an offset of 7200 seconds is 01:30 on the next day.
      const std::chrono::year_month_day today{std::chrono::floor<std::chrono::days>(now + offset)};
      const std::string line = crash_file_line(format_rfc3339(now, offset), report);
      // Append mode keeps the lines already in today's file.
      if (std::FILE* f = std::fopen((dir / log_file_name(today)).c_str(), "ae")) {
        std::fwrite(line.data(), 1, line.size(), f);
        std::fclose(f);
      }
      const std::string err = line + "\n";
      std::fwrite(err.data(), 1, err.size(), stderr);
      std::fflush(stderr);
    }
  } catch (...) {
    // Reporting a crash must not crash again.
  }
  // Placed after the try block so that the player is ended even when reporting threw.
  platform::end_process_now(player_process_id().load());
}

void install_crash_handler() {
  auto previous = std::set_terminate(on_terminate);
  // A second install gets this same handler back as the previous one; skipping it keeps the
  // handler saved the first time.
  if (previous != on_terminate) g_previous_terminate = previous;
  // The player id is passed by address, so a player started later is seen as well.
  platform::install_fatal_signal_handlers(
      {local_data_dir() / "logs", &player_process_id(), &g_crash_reported});
}

void run_guarded(std::string_view thread_name, const std::function<void()>& body) noexcept {
  // A stack overflow on this thread still reaches the crash handler.
  platform::install_alternate_signal_stack();
  try {
    body();
  } catch (...) {
    // A panic on any thread is a crash of the application: the crash event
    // with where it happened, and the player ended; the thread itself ends.
    try {
      write_crash_to_daily_log(report_current_exception());
      log::warn("STARTUP", "thread ended by a panic", {{"thread", thread_name}});
    } catch (...) {
    }
  }
}

}  // namespace calyvane
