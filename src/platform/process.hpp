#pragma once
// Child processes: started from an argument vector (never through a shell),
// in a process group of their own so that the whole tree they start can be
// ended at once, with their output captured.
//
// Two shapes:
//   run_process    starts a program, feeds it optional input, collects both
//                  outputs (read concurrently, capped) and waits for it under
//                  an optional time limit. It never leaves anything behind:
//                  on a time-out or a stop request the whole tree is killed;
//                  when the program exits, whatever it left running is
//                  killed too. The child is always reaped.
//   start_process  starts a long-lived child (a player, a helper) and returns
//                  a handle: its pid, kill of the group, waits. Such children
//                  are started from one long-lived thread of the process, so
//                  that the "die with the parent" guard the platform offers
//                  is tied to the process's life rather than to whatever
//                  worker thread asked for the start.
//   start_detached_process
//                  fire and forget: a child (a desktop helper such as the
//                  file browser opener) started like the long-lived ones but
//                  left to itself. Nothing is captured, nothing it leaves
//                  running is killed, and it is reaped whenever it ends.
//
// Every child gets: standard input from the given data or the null device,
// no controlling terminal, the signal dispositions reset to their defaults,
// and is ended when this process dies. The children of the first two shapes
// run under a small guard process that leads their session and is the
// subreaper of everything below it: when this process dies, however it
// dies, or when the child is killed or exits, the guard ends the whole tree
// the child started, including what left the child's process group or
// session (setsid). The guard ends as the child ended (exit code or
// signal), so the statuses below are the child's; a killed child reads as
// SIGKILL.
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace calyvane::platform {

inline constexpr std::size_t kDefaultOutputCap = 64u * 1024u * 1024u;

struct EnvOverride {
  std::string name;
  std::optional<std::string> value;  // no value: removed from the child's environment
};

struct ProcessSpec {
  // A path (anything with a "/"), or a bare name looked up in the PATH the
  // child will see.
  std::filesystem::path program;
  std::vector<std::string> args;  // without the program name itself
  std::vector<EnvOverride> env;   // applied over this process's environment
  std::optional<std::filesystem::path> working_dir;
};

struct ExitStatus {
  int code = -1;   // exit code, or -1 when ended by a signal
  int signal = 0;  // the ending signal, 0 when it exited
  bool success() const { return signal == 0 && code == 0; }
};

enum class ProcessFailure {
  SpawnFailed,  // could not be started (program missing, not executable...)
  WaitFailed,   // started, but could not be waited for or read
  TimedOut,     // the time limit passed; the group was killed
  Stopped,      // the stop token was triggered; the group was killed
};

struct ProcessError {
  ProcessFailure kind = ProcessFailure::SpawnFailed;
  std::error_code code;  // the system error behind SpawnFailed / WaitFailed
  std::string message;   // the system's own text for `code`, or what happened
};

struct RunOptions {
  std::optional<std::chrono::nanoseconds> time_limit;  // none: wait as long as it takes
  std::optional<std::string> stdin_data;               // none: the null device
  std::size_t output_cap = kDefaultOutputCap;          // per stream; the rest is read and dropped
  std::stop_token stop;                                // a request ends the run like a time-out
};

struct RunOutput {
  ExitStatus status;
  std::string out;
  std::string err;
  bool out_truncated = false;
  bool err_truncated = false;
};

std::expected<RunOutput, ProcessError> run_process(const ProcessSpec& spec, const RunOptions& options = {});

struct StartOptions {
  // A stream whose callback is set is piped and delivered line by line
  // (without the "\n" and a "\r" before it) on a reader thread owned by the
  // handle; a stream without one goes to the null device.
  std::function<void(std::string_view)> on_stdout_line;
  std::function<void(std::string_view)> on_stderr_line;
  // Called once on the reader thread after the last line of every piped
  // stream was delivered (the child and everything holding its pipes closed
  // them), or when the handle stops the reader. Not called when no stream
  // is piped.
  std::function<void()> on_output_end;
  std::size_t max_line = 1024u * 1024u;  // longer lines are cut at this length
};

// A started long-lived child. Dropping the handle kills the group and reaps
// the child. Waits and kills may be called from any thread.
class ChildProcess {
 public:
  ChildProcess(ChildProcess&&) noexcept;
  ChildProcess& operator=(ChildProcess&&) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  // The program's own process id (not its guard's).
  int pid() const;
  // Ends the child and everything it started, wherever that went (a no-op
  // once the child has been reaped); the status then reads as SIGKILL.
  void kill_group();
  // Waits up to `limit` (forever without one) for the child to exit. Once it
  // has, what it left in its group is killed, the remaining output lines are
  // delivered, and its status is returned (the same status on every later
  // call). No value: still running when the limit passed.
  std::optional<ExitStatus> wait(std::optional<std::chrono::nanoseconds> limit = std::nullopt);
  std::optional<ExitStatus> try_wait() { return wait(std::chrono::nanoseconds{0}); }

  struct Impl;
  explicit ChildProcess(std::shared_ptr<Impl> impl);

 private:
  std::shared_ptr<Impl> impl_;
};

std::expected<ChildProcess, ProcessError> start_process(const ProcessSpec& spec, StartOptions options = {});

// Starts a fire-and-forget child (see above); answers its pid.
std::expected<int, ProcessError> start_detached_process(const ProcessSpec& spec);

}  // namespace calyvane::platform
