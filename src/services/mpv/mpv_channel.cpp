/*
 * Talks to the player over its JSON pipe and ends its process. Under the channel's timed lock, an
 * exchange first drops what has already arrived, then finishes a line that was cut off earlier,
 * then writes its own; a query goes on reading until its request id comes back. The unsent rest,
 * the read buffer and the id counter live in the channel and carry over between exchanges, so the
 * lock is held for a whole exchange. Stopping goes from a quit request through a short wait to a
 * kill.
 */
#include "services/mpv/mpv_channel.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/utf8.hpp"
#include "logging/log.hpp"

namespace calyvane::mpv {

using std::chrono::steady_clock;

std::string quit_line() { return R"({"command": ["quit"]})"; }
std::string pause_line(bool paused) {
  // Doubled braces are fmt's escape for single ones; for true the line reads {"command":
  // ["set_property", "pause", true]}.
  return fmt::format(R"({{"command": ["set_property", "pause", {}]}})", paused ? "true" : "false");
}
std::string volume_line(unsigned volume) {
  return fmt::format(R"({{"command": ["set_property", "volume", {}]}})", volume);
}
std::string mute_line(bool muted) {
  return fmt::format(R"({{"command": ["set_property", "mute", {}]}})", muted ? "true" : "false");
}
std::string loop_line(bool looping) {
  return fmt::format(R"({{"command": ["set_property", "loop-file", "{}"]}})", looping ? "inf" : "no");
}
std::string seek_line(double seconds) {
  return fmt::format(R"({{"command": ["seek", {}, "absolute"]}})", plain_decimal(seconds));
}
std::string property_request_line(std::string_view name, std::uint64_t id) {
  // Dumping the name as JSON adds the quotes and escapes, so a quote inside a name cannot break
  // the line.
  return fmt::format(R"({{"command":["get_property",{}],"request_id":{}}})", nlohmann::json(name).dump(), id);
}

std::string plain_decimal(double value) {
  // NaN and infinity have no form in JSON.
  if (!std::isfinite(value)) return "0";
  if (value == 0) return "0";  // also -0
  // Fixed notation gets long at the extremes: the largest double has 309 digits. Ordinary values
  // stay short, 90.0 giving "90" and 1.5 giving "1.5".
  char buf[512];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (r.ec != std::errc{}) return fmt::format("{}", value);
  return std::string(buf, r.ptr);
}

std::string describe_exit(const platform::ExitStatus& status) {
  if (status.signal != 0) return fmt::format("signal: {}", status.signal);
  return fmt::format("exit status: {}", status.code);
}


void MpvLastWords::add(std::string_view line) {
  std::lock_guard lock(mu_);
  lines_.emplace_back(line);
  while (lines_.size() > kKept) lines_.pop_front();
}

std::vector<std::string> MpvLastWords::lines() const {
  std::lock_guard lock(mu_);
  // Copied under the lock, so the caller can go through the lines while new ones are added.
  return {lines_.begin(), lines_.end()};
}

namespace {

std::chrono::milliseconds channel_time_left(ChannelDeadline deadline) {
  // A deadline already past gives 0, not a negative limit. The cast cuts fractions, so less than a
  // millisecond left also counts as 0.
  return std::max(std::chrono::milliseconds{0},
                  std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady_clock::now()));
}

// Reads what the player wrote while nobody asked (events, answers to
// one-way commands) and drops every complete line of it: none can answer a
// request not yet sent. A partial last line is kept.
void drain_pending(MpvChannel& ch) {
  char buf[kReadChunk];
  // The bound keeps a player that writes without pause from holding the caller here: at most 1024
  // reads of 4096 bytes, 4 MiB.
  for (int rounds = 0; rounds < 1024; ++rounds) {
    auto r = ch.stream.read_some(buf, sizeof buf, std::chrono::milliseconds{0});
    if (!r || !*r || **r == 0) break;
    ch.read_buffer.append(buf, **r);
    if (ch.read_buffer.size() > kReadBufferCap) {
      // Over the cap, everything up to the last line feed goes; with no line feed the whole buffer
      // goes.
      auto nl = ch.read_buffer.rfind('\n');
      ch.read_buffer.erase(0, nl == std::string::npos ? ch.read_buffer.size() : nl + 1);
    }
  }
  auto nl = ch.read_buffer.rfind('\n');
  if (nl != std::string::npos) ch.read_buffer.erase(0, nl + 1);
}

// One line out, whole, by the deadline. The rest of an earlier line that ran
// out of time goes first; when this one runs out of time part-way, its rest
// waits for the next write.
std::expected<void, std::string> write_channel_line(MpvChannel& ch, std::string_view text, ChannelDeadline deadline) {
  drain_pending(ch);
  // Without this the new command would be joined to the half line the player already has, and both
  // would be lost.
  if (!ch.unsent.empty()) {
    auto w = ch.stream.write_all(ch.unsent, channel_time_left(deadline));
    if (!w) {
      // Only the bytes that went out are removed, so the next write carries on at the right place.
      ch.unsent.erase(0, w.error().written);
      return std::unexpected(w.error().message);
    }
    ch.unsent.clear();
  }
  std::string line(text);
  line.push_back('\n');
  auto w = ch.stream.write_all(line, channel_time_left(deadline));
  if (!w) {
    // If 10 of 30 bytes went out, the other 20 are kept, and the command may still take effect
    // later although a failure is returned. If none went out, nothing is kept and the command is
    // not sent late.
    if (w.error().written > 0) ch.unsent = line.substr(w.error().written);
    return std::unexpected(w.error().message);
  }
  return {};
}

}  // namespace

Result<void> send_on_channel(MpvChannel& channel, std::string_view command, ChannelDeadline deadline) {
  // The lock is taken in a separate step so that waiting for it counts against the same deadline
  // as the write.
  std::unique_lock lock(channel.mu, std::defer_lock);
  if (!lock.try_lock_until(deadline)) return fail_message("Failed to write command to MPV pipe: channel busy");
  if (!channel.is_open()) return fail_message("Failed to write command to MPV pipe: channel closed");
  if (auto w = write_channel_line(channel, command, deadline); !w) {
    return fail_message("Failed to write command to MPV pipe: " + w.error());
  }
  log::debug(kLogTarget, "✅ Command sent via pipe");
  return {};
}

Result<void> send_mpv_command(MpvProcess& record, std::string_view command) {
  log::debugf(kLogTarget, "📤 Sending command: {}", command);
  if (!record.child) return fail_message("MPV process not started");
  // A status here means that the process has ended, which gives a clearer error than a failed pipe
  // write would.
  if (auto st = record.child->try_wait()) {
    log::errorf(kLogTarget, "❌ MPV process has exited: {}", describe_exit(*st));
    return fail_message(fmt::format("MPV process has exited with status: {}", describe_exit(*st)));
  }
  if (!record.pipe || !record.pipe->is_open()) return fail_message("Not connected to MPV pipe. Is MPV running?");
  return send_on_channel(*record.pipe, command, steady_clock::now() + kCommandWriteLimit);
}

namespace {

// The answer's number: integers and floating numbers as they are, true 1,
// false 0, anything else none.
std::optional<double> number_of(const nlohmann::json& data) {
  if (data.is_number()) return data.get<double>();
  if (data.is_boolean()) return data.get<bool>() ? 1.0 : 0.0;
  return std::nullopt;
}

enum class LineVerdict { Skip, Answer };

LineVerdict examine(std::string_view line, std::uint64_t id, std::optional<double>& out) {
  if (!utf8::is_valid(line)) return LineVerdict::Skip;
  // With exceptions turned off, a line that is not JSON comes back as a discarded value and is
  // skipped below.
  auto v = nlohmann::json::parse(line, nullptr, false);
  if (v.is_discarded() || !v.is_object() || v.contains("event")) return LineVerdict::Skip;
  auto rid = v.find("request_id");
  // Answers to earlier requests are passed over: if query 7 ran out of time and its answer arrives
  // during query 8, the ids differ and reading goes on.
  if (rid == v.end() || !rid->is_number_unsigned() || rid->get<std::uint64_t>() != id) return LineVerdict::Skip;
  auto err = v.find("error");
  if (err != v.end() && err->is_string() && err->get<std::string>() == "success") {
    auto data = v.find("data");
    out = data == v.end() ? std::nullopt : number_of(*data);
  } else {
    // An error reply still counts as the answer, so the query ends at once with no number instead
    // of waiting for the deadline.
    out = std::nullopt;
  }
  return LineVerdict::Answer;
}

}  // namespace

Result<std::optional<double>> query_on_channel(MpvChannel& channel, std::string_view name, ChannelDeadline deadline) {
  std::unique_lock lock(channel.mu, std::defer_lock);
  if (!lock.try_lock_until(deadline)) return fail_message("Failed to write get_property to MPV pipe: channel busy");
  if (!channel.is_open()) return fail_message("Failed to write get_property to MPV pipe: channel closed");
  // The counter moves on even if the write fails, so a late answer cannot match a newer request.
  std::uint64_t id = ++channel.next_request_id;
  if (auto w = write_channel_line(channel, property_request_line(name, id), deadline); !w) {
    return fail_message("Failed to write get_property to MPV pipe: " + w.error());
  }
  char buf[kReadChunk];
  for (;;) {
    // One read may bring several lines or part of one; complete lines are examined in turn, and an
    // unfinished one stays until the next read completes it.
    for (auto nl = channel.read_buffer.find('\n'); nl != std::string::npos; nl = channel.read_buffer.find('\n')) {
      std::string one = channel.read_buffer.substr(0, nl);
      channel.read_buffer.erase(0, nl + 1);
      std::string_view trimmed = one;
      while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.back()))) trimmed.remove_suffix(1);
      while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.front()))) trimmed.remove_prefix(1);
      std::optional<double> out;
      if (examine(trimmed, id, out) == LineVerdict::Answer) return out;
    }
    // No line feed is left at this point, so the buffer holds a single unfinished line and can
    // only be dropped whole.
    if (channel.read_buffer.size() > kReadBufferCap) channel.read_buffer.clear();
    auto left = channel_time_left(deadline);
    if (left.count() <= 0) return std::optional<double>{};
    auto r = channel.stream.read_some(buf, sizeof buf, left);
    if (!r) return std::optional<double>{};
    if (!*r) return std::optional<double>{};  // the limit passed
    if (**r == 0) {
      log::debug(kLogTarget, "MPV pipe closed");
      return std::optional<double>{};
    }
    channel.read_buffer.append(buf, **r);
  }
}

Result<std::optional<double>> get_mpv_property(MpvProcess& record, std::string_view name,
                                               std::chrono::milliseconds limit) {
  if (!record.pipe || !record.pipe->is_open()) return fail_message("Not connected to MPV pipe");
  return query_on_channel(*record.pipe, name, steady_clock::now() + limit);
}

Result<void> pause_mpv(MpvProcess& record) {
  log::info(kLogTarget, "⏸️  Pausing playback");
  CALYVANE_TRY_VOID(send_mpv_command(record, pause_line(true)));
  // Set after the send, so that a failed command leaves the recorded state as it was.
  record.paused = true;
  return {};
}

Result<void> resume_mpv(MpvProcess& record) {
  log::info(kLogTarget, "▶️  Resuming playback");
  CALYVANE_TRY_VOID(send_mpv_command(record, pause_line(false)));
  record.paused = false;
  return {};
}

namespace {

void end_child(MpvProcess& record, std::string_view kill_warning_prefix) {
  // The record gives up the child before the kill, so it holds none afterwards even if the process
  // does not end within the two seconds.
  auto child = std::move(record.child);
  record.child.reset();
  if (!child) return;
  if (!child->try_wait()) {
    child->kill_group();
    if (!child->wait(std::chrono::seconds{2})) log::warnf(kLogTarget, "{}process did not end", kill_warning_prefix);
  }
}

}  // namespace

void stop_mpv(MpvProcess& record) {
  log::info(kLogTarget, "⏹️  Stopping MPV");
  (void)send_mpv_command(record, quit_line());
  // The result of the quit request is ignored, because a player that cannot be reached is dealt
  // with by the wait and kill below.
  record.pipe.reset();
  bool graceful = false;
  if (record.child) {
    // Only a player that ends within this limit counts as graceful. With a hung one the limits add
    // up: 250 ms for the command, 500 ms here and 2 s after the kill, 2750 ms in all.
    if (auto st = record.child->wait(kGracefulExitLimit)) {
      log::infof(kLogTarget, "✅ MPV exited gracefully: {}", describe_exit(*st));
      graceful = true;
    }
  }
  if (record.child && !graceful) {
    log::warn(kLogTarget, "⚠️  MPV still running, force killing...");
    end_child(record, "❌ Failed to kill MPV: ");
  }
  record.child.reset();
  if (!record.pipe_name.empty()) platform::remove_ipc_endpoint(record.pipe_name);
  record.source.reset();
  // The pid has to be passed on before it is set to 0.
  clear_current_mpv_pid(record.pid);
  record.pid = 0;
}

// Unlike stopping, this sends no quit request and gives no time to exit. The destructor also runs
// it on records already stopped, so it must cope with an absent pipe and child.
void release_mpv_process(MpvProcess& record) {
  record.pipe.reset();
  if (record.child) end_child(record, "Failed to kill MPV process: ");
  if (!record.pipe_name.empty()) platform::remove_ipc_endpoint(record.pipe_name);
  clear_current_mpv_pid(record.pid);
}

MpvProcess::~MpvProcess() { release_mpv_process(*this); }

}  // namespace calyvane::mpv
