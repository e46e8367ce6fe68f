#include "services/mpv/mpv_launch.hpp"

#include <algorithm>
#include <atomic>
#include <fmt/format.h>
#include <memory>
#include <thread>

#include "core/utf8.hpp"
#include "logging/log.hpp"
#include "services/mpv/mpv_channel.hpp"
#include "services/mpv/mpv_locate.hpp"

namespace calyvane::mpv {

namespace {

// One stream of the player's console output into the log, line by line. A
// line that is not UTF-8 ends the forwarding of that stream.
std::function<void(std::string_view)> log_reader(std::string_view stream, std::shared_ptr<MpvLastWords> last_words) {
  auto ended = std::make_shared<std::atomic<bool>>(false);
  return [stream = std::string(stream), ended, last_words](std::string_view raw) {
    if (ended->load()) return;
    if (!utf8::is_valid(raw)) {
      ended->store(true);
      log::debugf(kLogTarget, "{} closed", stream);
      return;
    }
    std::string_view line = raw;
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front()))) line.remove_prefix(1);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.remove_suffix(1);
    if (line.empty()) return;
    if (is_mpv_problem_line(line)) {
      log::warnf(kLogTarget, "{}: {}", stream, line);
      last_words->add(line);
    } else {
      log::debugf(kLogTarget, "{}: {}", stream, line);
    }
  };
}

std::string joined_last_words(const MpvProcess& record) {
  std::string out;
  for (const auto& line : record.last_words->lines()) {
    if (!out.empty()) out += " | ";
    out += line;
  }
  return out;
}

// A player that ended during its start: the launch's failure, logged with
// the player's own last complaints.
std::unexpected<AppError> ended_at_start(const MpvProcess& record, std::string message) {
  const std::string words = joined_last_words(record);
  log::errorf(kLogTarget, "❌ MPV ended while starting (pid={}): {}; its last lines: {}", record.pid, message,
              words.empty() ? "(none)" : words);
  if (!words.empty()) message += " — " + words;
  return fail_message(message);
}

Result<void> wait_and_embed(win::Hwnd target, MpvProcess& record, const LaunchEnv& env) {
  const auto deadline = env.clock.now() + kWindowWaitLimit;
  for (;;) {
    if (auto st = record.child->try_wait()) {
      return ended_at_start(record, fmt::format("MPV exited before creating a window (pid={}): {}", record.pid,
                                                describe_exit(*st)));
    }
    if (auto window = env.windows.find_window(record.pid)) {
      log::debugf(kLogTarget, "✅ Found MPV window by PID: {} -> {:#x}", record.pid, *window);
      if (auto e = env.windows.embed(target, *window); !e) {
        log::warn(kLogTarget, "⚠️  Embedding failed, stopping the player instead of leaving its window on top");
        const auto pid = record.pid;
        stop_mpv(record);
        env.windows.player_gone(pid);
        return e;
      }
      return {};
    }
    if (env.clock.now() >= deadline) {
      return fail_message(fmt::format("MPV window not found after 5s (pid={})", record.pid));
    }
    env.clock.sleep_for(kWindowWaitStep);
  }
}

// Waits until the player reports its video output up ("vo-configured"),
// which it does at once with a window forced open; a player that ends
// meanwhile failed to start. A player still silent at the limit is let be.
Result<void> wait_for_video_output(MpvProcess& record) {
  using std::chrono::steady_clock;
  const auto deadline = steady_clock::now() + kVideoOutputWaitLimit;
  for (;;) {
    if (auto st = record.child->try_wait()) {
      return ended_at_start(record, fmt::format("MPV exited before creating a window (pid={}): {}", record.pid,
                                                describe_exit(*st)));
    }
    if (steady_clock::now() >= deadline) {
      log::warn(kLogTarget, "⚠️  MPV did not confirm its video output in time; going on");
      return {};
    }
    auto configured = query_on_channel(*record.pipe, "vo-configured",
                                       std::min(deadline, steady_clock::now() + kPropertyLimit));
    if (configured && *configured && **configured > 0.5) return {};
    std::this_thread::sleep_for(kVideoOutputWaitStep);
  }
}

Result<void> connect_pipe(MpvProcess& record) {
  log::debugf(kLogTarget, "🔗 Connecting to IPC pipe: {}", record.pipe_name);
  using std::chrono::steady_clock;
  const auto deadline = steady_clock::now() + kPipeWaitLimit;
  for (;;) {
    if (record.child) {
      if (auto st = record.child->try_wait()) {
        return ended_at_start(record, fmt::format("MPV exited before pipe creation: {}", describe_exit(*st)));
      }
    }
    auto c = platform::connect_ipc_endpoint(record.pipe_name);
    if (c) {
      record.pipe = std::make_shared<MpvChannel>(std::move(*c));
      log::infof(kLogTarget, "✅ Connected to IPC pipe: {}", record.pipe_name);
      log::info(kLogTarget, "✅ MPV ready for commands");
      return {};
    }
    const bool late = steady_clock::now() >= deadline;
    switch (c.error().kind) {
      case platform::IpcConnectFailure::Busy:
        if (late) return fail_message("Pipe busy timeout");
        log::debug(kLogTarget, "⏳ Pipe busy, retrying...");
        break;
      case platform::IpcConnectFailure::NotFound:
        if (late) return fail_message("Pipe not ready after 5s");
        break;
      case platform::IpcConnectFailure::Other:
        return fail_message("Pipe connection failed: " + c.error().message);
    }
    std::this_thread::sleep_for(kPipeWaitStep);
  }
}

}  // namespace

Result<void> launch_mpv(const MpvLaunchRequest& request, MpvProcess& record, const LaunchEnv& env) {
  log::infof(kLogTarget, "🎬 Launching MPV for video: {}", request.source);
  record.referer = request.referer;
  record.headers = request.headers;
  record.audio_url = request.audio_url;

  auto exe = find_mpv_executable();
  if (!exe) return fail_message("MPV not found in PATH. Please install MPV.");
  log::debugf(kLogTarget, "📍 MPV binary found at: {}", exe->string());
  log::infof(kLogTarget, "🔌 Using Named Pipes IPC: {}", record.pipe_name);

  platform::ProcessSpec spec;
  spec.program = *exe;
  spec.args = build_mpv_args(request, record, env.profile, env.windows.display_args(request.embed_target));
  platform::StartOptions options;
  options.on_stdout_line = log_reader("stdout", record.last_words);
  options.on_stderr_line = log_reader("stderr", record.last_words);
  // The player's output ends when the player does: then its window goes and
  // its socket file is removed, whether we stopped it or it died (a crash,
  // a kill from outside), so no black window stays over the desktop.
  auto started_pid = std::make_shared<std::atomic<std::uint32_t>>(0);
  options.on_output_end = [started_pid, windows = env.windows_owner, endpoint = record.pipe_name] {
    const auto pid = started_pid->load();
    log::debugf(kLogTarget, "MPV output closed (pid={})", pid);
    if (!endpoint.empty()) platform::remove_ipc_endpoint(endpoint);
    if (pid == 0) return;
    clear_current_mpv_pid(pid);
    if (auto w = windows.lock()) w->player_gone(pid);
  };
  auto child = platform::start_process(spec, std::move(options));
  if (!child) return fail_message("Failed to launch MPV: " + child.error().message);

  // The runner holds the child in a process group of its own that ends with
  // its handle and with the application: the part a kill-on-close job plays.
  record.pid = static_cast<std::uint32_t>(child->pid());
  started_pid->store(record.pid);
  record.child.emplace(std::move(*child));
  record.source = request.source;
  // The id is published by whoever installs the record (a launch may still
  // lose to a newer one).
  log::infof(kLogTarget, "✅ MPV process started, PID: {}", record.pid);

  if (request.embed_target) CALYVANE_TRY_VOID(wait_and_embed(*request.embed_target, record, env));
  CALYVANE_TRY_VOID(connect_pipe(record));
  return wait_for_video_output(record);
}


}  // namespace calyvane::mpv
