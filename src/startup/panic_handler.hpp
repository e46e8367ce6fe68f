#pragma once
// The crash handler of the application process. A crash is anything that
// ends the process abnormally: an exception nobody caught (std::terminate),
// an explicit panic(), or a fatal signal. Each is reported once: through the
// logging system, and, while logging is not up yet, as a line of its own in
// the day's log file and on standard error; the running player is ended and
// the process then dies.
#include <atomic>
#include <cstdint>
#include <functional>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>

namespace calyvane {

// Set once by setup the moment logging is initialised.
void set_logging_ready();
bool logging_ready();

// An unrecoverable condition, with where it was raised.
class Panic : public std::runtime_error {
 public:
  Panic(const std::string& message, std::source_location where)
      : std::runtime_error(message), where_(where) {}
  const std::source_location& where() const { return where_; }

 private:
  std::source_location where_;
};

// Throws a Panic; when nothing catches it the crash handler reports it.
[[noreturn]] void panic(const std::string& message, std::source_location where = std::source_location::current());

struct CrashReport {
  std::string file;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  std::string payload;
};

inline constexpr std::string_view kNonStringPayload = "<non-string panic payload>";
inline constexpr std::string_view kPanicMessage = "PANIC: Calyvane crashed unexpectedly";

// "[<local time>] [ERROR] [STARTUP] PANIC: Calyvane crashed unexpectedly | "
// and the one-line JSON of the report, with a line feed.
std::string crash_file_line(std::string_view local_time, const CrashReport& report);

// What the handler does with one crash, short of ending the process: the
// log event, the file and standard-error lines while logging is not up, and
// the end of the player.
void write_crash_to_daily_log(const CrashReport& report);

// What the exception being handled (if any) says.
CrashReport report_current_exception();

// Installs the terminate handler and the fatal-signal handlers (first thing
// of the application run).
void install_crash_handler();

// Runs a thread body on an alternate signal stack of its own; whatever
// escapes it is handled as a panic (write_crash_to_daily_log: the crash
// event with file, line, column and payload, the player ended), and the
// thread ends while the process goes on.
void run_guarded(std::string_view thread_name, const std::function<void()>& body) noexcept;

}  // namespace calyvane
