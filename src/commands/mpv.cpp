#include "commands/mpv.hpp"

#include <filesystem>
#include <fmt/format.h>

#include "core/utf8.hpp"
#include "logging/log.hpp"
#include "platform/process.hpp"
#include "services/mpv/mpv_channel.hpp"
#include "services/mpv/mpv_locate.hpp"

namespace calyvane::commands {

using mpv::kLogTarget;
using mpv::MpvProcess;
using mpv::MpvState;

namespace {

constexpr std::string_view kSrcRejected = "E_SRC_REJECTED";

// Hosts a remote source may come from: the video sites and the hosts that
// deliver their streams and pictures.
constexpr std::string_view kRemoteAllowlist[] = {"youtube.com", "youtu.be", "googlevideo.com", "ytimg.com",
                                                 "rutube.ru"};

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return out;
}

bool host_allowed(std::string_view host) {
  for (auto d : kRemoteAllowlist) {
    if (host == d) return true;
    if (host.size() > d.size() + 1 && host.ends_with(d) && host[host.size() - d.size() - 1] == '.') return true;
  }
  return false;
}

bool has_control_char(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if ((c < 32 && c != '\t') || c == 127) return true;
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(s[i + 1]) <= 0x9F)
      return true;
  }
  return false;
}

Result<std::string> check_rules(std::string_view raw) {
  std::string_view s = raw;
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  if (s.empty()) return fail_message("Video source is empty");
  if (s.size() > 4096) return fail_message("Video source is too long");
  if (s.front() == '-') return fail_message("Video source must not start with '-' (option injection)");
  if (has_control_char(s)) return fail_message("Video source contains control characters");
  if (s.starts_with("\\\\") || s.starts_with("//")) return fail_message("UNC paths are not allowed");
  const std::string lower = lower_ascii(s);
  if (lower.starts_with("https://")) {
    std::string_view host = std::string_view(lower).substr(8);
    host = host.substr(0, host.find('/'));
    host = host.substr(0, host.find(':'));
    if (!host_allowed(host)) return fail_message("Remote URL host is not allowlisted for MPV playback");
    return std::string(s);
  }
  if (lower.starts_with("http://")) return fail_message("Only HTTPS remote sources are accepted");
  std::error_code ec;
  auto canonical = std::filesystem::canonical(std::filesystem::path(std::string(s)), ec);
  if (ec) return fail_message("Cannot resolve video path: " + ec.message());
  if (!std::filesystem::is_regular_file(canonical, ec)) return fail_message("Cannot resolve video path: not a file");
  return canonical.string();
}

// The common frame of the control commands: the installed, started record
// under the lock, or nothing.
template <typename F>
Result<nlohmann::json> with_player(MpvState& state, F&& act) {
  std::lock_guard lock(state.mu);
  if (!state.process || !state.process->child) {
    log::debug(kLogTarget, "MPV control ignored: no active player");
    return nlohmann::json(nullptr);
  }
  CALYVANE_TRY_VOID(act(*state.process));
  return nlohmann::json(nullptr);
}

}  // namespace

Result<std::string> check_player_source(std::string_view video_path) {
  auto r = check_rules(video_path);
  if (!r) {
    auto message = r.error().text();
    log::errorf(kLogTarget, "❌ Rejected unsafe video source: {} — {}", utf8::make_lossy(video_path), message);
    return fail_coded(kSrcRejected, message);
  }
  return r;
}

Result<nlohmann::json> mpv_launch(MpvState& state, std::string_view video_path,
                                  std::optional<std::int64_t> worker_hwnd, std::optional<std::string>) {
  CALYVANE_TRY(auto source, check_player_source(video_path));
  mpv::MpvLaunchRequest request;
  if (worker_hwnd) {
    // A page may only name a desktop window behind the icons: any other
    // handle would put the video into (and resize) an unrelated window.
    const auto target = static_cast<win::Hwnd>(*worker_hwnd);
    if (*worker_hwnd <= 0 || !state.windows->is_desktop_target(target)) {
      log::errorf(kLogTarget, "❌ Refused embed target {:#x}: not a desktop window", static_cast<std::uint64_t>(*worker_hwnd));
      return fail_message("Embed target is not a desktop window");
    }
    request.embed_target = target;
  } else {
    CALYVANE_TRY(request.embed_target, state.windows->default_target());
  }
  request.source = source;
  log::infof(kLogTarget, "🎬 Launch command received for: {}", source);
  CALYVANE_TRY_VOID(mpv::replace_mpv_instance(state, request));
  log::info(kLogTarget, "✅ MPV launched successfully");
  return nlohmann::json(nullptr);
}

Result<nlohmann::json> mpv_stop(MpvState& state) {
  mpv::stop_and_remove_player(state);
  return nlohmann::json(nullptr);
}

Result<nlohmann::json> mpv_pause(MpvState& state) {
  return with_player(state, [](MpvProcess& p) -> Result<void> {
    CALYVANE_TRY_VOID(mpv::pause_mpv(p));
    log::info(kLogTarget, "⏸️  Playback paused");
    return {};
  });
}

Result<nlohmann::json> mpv_resume(MpvState& state) {
  return with_player(state, [](MpvProcess& p) -> Result<void> {
    CALYVANE_TRY_VOID(mpv::resume_mpv(p));
    log::info(kLogTarget, "▶️  Playback resumed");
    return {};
  });
}

Result<nlohmann::json> mpv_seek(MpvState& state, double seconds) {
  return with_player(state, [seconds](MpvProcess& p) -> Result<void> {
    log::infof(kLogTarget, "⏩ Seeking to {}s", mpv::plain_decimal(seconds));
    CALYVANE_TRY_VOID(mpv::send_mpv_command(p, mpv::seek_line(seconds)));
    log::infof(kLogTarget, "⏩ Seeked to {}s", mpv::plain_decimal(seconds));
    return {};
  });
}

Result<nlohmann::json> mpv_set_volume(MpvState& state, std::uint8_t volume) {
  const std::uint8_t capped = std::min<std::uint8_t>(volume, 100);
  return with_player(state, [capped](MpvProcess& p) -> Result<void> {
    log::infof(kLogTarget, "🔊 Setting volume to {}%", capped);
    CALYVANE_TRY_VOID(mpv::send_mpv_command(p, mpv::volume_line(capped)));
    p.volume = capped;
    log::infof(kLogTarget, "🔊 Volume set to {}%", capped);
    return {};
  });
}

Result<nlohmann::json> mpv_set_mute(MpvState& state, bool muted) {
  return with_player(state, [muted](MpvProcess& p) -> Result<void> {
    log::infof(kLogTarget, "🔇 Setting mute to {}", muted);
    CALYVANE_TRY_VOID(mpv::send_mpv_command(p, mpv::mute_line(muted)));
    p.muted = muted;
    log::infof(kLogTarget, "🔇 Mute set to {}", muted);
    return {};
  });
}

Result<nlohmann::json> mpv_set_loop(MpvState& state, bool loop_enabled) {
  return with_player(state, [loop_enabled](MpvProcess& p) -> Result<void> {
    log::infof(kLogTarget, "🔁 Setting loop to {}", loop_enabled);
    CALYVANE_TRY_VOID(mpv::send_mpv_command(p, mpv::loop_line(loop_enabled)));
    p.loop_enabled = loop_enabled;
    log::infof(kLogTarget, "🔁 Loop set to {}", loop_enabled);
    return {};
  });
}

nlohmann::json mpv_get_playback(MpvState& state) {
  nlohmann::json idle = {{"running", false}, {"paused", false}, {"position", nullptr}, {"duration", nullptr},
                         {"ended", false}};
  std::lock_guard lock(state.mu);
  if (!state.process || !state.process->child) return idle;
  MpvProcess& p = *state.process;
  if (p.child->try_wait()) {
    p.child.reset();
    mpv::clear_current_mpv_pid(p.pid);
    p.pid = 0;
    return idle;
  }
  using std::chrono::steady_clock;
  const auto deadline = steady_clock::now() + state.playback_limit;
  std::optional<double> values[3];
  const char* names[3] = {"time-pos", "duration", "eof-reached"};
  bool in_time = true;
  for (int i = 0; i < 3; ++i) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady_clock::now());
    if (left.count() <= 0) {
      in_time = false;
      break;
    }
    auto v = mpv::get_mpv_property(p, names[i], left);
    if (v) values[i] = *v;
  }
  if (steady_clock::now() > deadline) in_time = false;
  nlohmann::json out = idle;
  out["running"] = true;
  out["paused"] = p.paused;
  if (in_time) {
    if (values[0]) out["position"] = *values[0];
    if (values[1]) out["duration"] = *values[1];
    out["ended"] = values[2] && *values[2] > 0.5;
  }
  return out;
}

Result<nlohmann::json> mpv_get_version() {
  auto exe = mpv::find_mpv_executable();
  if (!exe) {
    log::error(kLogTarget, "Failed to get MPV version: MPV not found");
    return fail_message("MPV not found");
  }
  platform::ProcessSpec spec{.program = *exe, .args = {"--version"}};
  platform::RunOptions options;
  options.time_limit = kVersionLimit;
  options.output_cap = 64 * 1024;
  auto run = platform::run_process(spec, options);
  if (!run) {
    auto text = run.error().kind == platform::ProcessFailure::TimedOut
                    ? fmt::format("Failed to run MPV: no answer within {}s", kVersionLimit.count())
                    : "Failed to run MPV: " + run.error().message;
    log::errorf(kLogTarget, "Failed to get MPV version: {}", text);
    return fail_message(text);
  }
  std::string out = utf8::make_lossy(run->out);
  std::string first = out.substr(0, out.find('\n'));
  if (!first.empty() && first.back() == '\r') first.pop_back();
  if (first.empty()) first = "unknown version";
  log::infof(kLogTarget, "MPV version: {}", first);
  return nlohmann::json(first);
}

nlohmann::json mpv_check_available() {
  if (mpv::find_mpv_executable()) {
    log::info(kLogTarget, "✅ MPV is available");
    return true;
  }
  log::info(kLogTarget, "❌ MPV not found in PATH");
  return false;
}

}  // namespace calyvane::commands
