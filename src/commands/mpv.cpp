/*
 * Turns the front end's player requests into calls on the mpv service. A launch passes its source
 * through the rule check, settles which window to embed in, takes a generation number, and then
 * plays either the source itself or what the cache or yt-dlp gives for a video page; the
 * generation travels along to the replacement of the player instance. Pause, resume, seek, volume,
 * mute and loop share one frame that sends a line to the player and then updates its record.
 * MpvState is what these commands share, while the version and availability queries look for the
 * executable instead.
 */
#include "commands/mpv.hpp"

#include <filesystem>
#include <fmt/format.h>

#include "commands/local_videos/path_checks.hpp"
#include "core/text_case.hpp"
#include "core/utf8.hpp"
#include "logging/log.hpp"
#include "platform/data_dirs.hpp"
#include "platform/video_cache_dir.hpp"
#include "platform/process.hpp"
#include "services/ytdlp/ytdlp_locate.hpp"
#include "services/mpv/mpv_channel.hpp"
#include "services/mpv/mpv_locate.hpp"

namespace calyvane::commands {

using mpv::kLogTarget;
using mpv::MpvProcess;
using mpv::MpvState;

namespace {

constexpr std::string_view kSrcRejected = "E_SRC_REJECTED";
constexpr std::size_t kMaxSourceBytes = 4096;

// Hosts a remote source may come from: the video sites and the hosts that
// deliver their streams and pictures.
constexpr std::string_view kRemoteAllowlist[] = {"youtube.com", "youtu.be", "googlevideo.com", "ytimg.com",
                                                 "rutube.ru"};
// Of those, the video pages: resolved through yt-dlp (and the cache). The
// others are played as they are.
constexpr std::string_view kPageDomains[] = {"youtube.com", "youtu.be", "rutube.ru"};

template <std::size_t N>
bool host_matches(std::string_view host, const std::string_view (&domains)[N]) {
  for (auto d : domains) {
    if (host == d) return true;
    // The size test keeps the index from wrapping below zero and asks for at least one character
    // before the dot: ".youtube.com" has 12 characters, not more than 11 + 1, and is refused.
    if (host.size() > d.size() + 1 && host.ends_with(d) && host[host.size() - d.size() - 1] == '.') return true;
  }
  return false;
}

// Takes the byte unsigned: as a signed char, 0x80 and above would be negative and count as a
// blank.
bool is_space_or_control(unsigned char c) { return c <= 32 || c == 127; }

// The host of an "https://" URL (already lower-case), or none when its
// authority is not a plain host with an optional numeric port: user
// information ("@"), backslashes, blanks or control characters would let a
// URL parser downstream see another host than the one checked here.
std::optional<std::string_view> https_host(std::string_view lower) {
  std::string_view rest = lower.substr(8);
  // Without a path, query or fragment the search gives npos and the whole rest is the authority;
  // "youtu.be:443/abc" gives "youtu.be:443".
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  for (char c : authority) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '@' || c == '\\' || is_space_or_control(u) || u >= 0x80) return std::nullopt;
  }
  std::string_view host = authority;
  // The first colon splits host from port, so a second one lands in the port and fails the digit
  // test. A bracketed IPv6 address such as "[::1]" is therefore refused.
  if (auto colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    std::string_view port = authority.substr(colon + 1);
    // Five digits are enough for the highest port, 65535; a colon with nothing after it is
    // refused.
    if (port.empty() || port.size() > 5) return std::nullopt;
    for (char c : port) {
      if (c < '0' || c > '9') return std::nullopt;
    }
  }
  if (host.empty()) return std::nullopt;
  return host;
}

// Finds the ASCII controls except tab, DEL, and the controls U+0080 to U+009F, which UTF-8 writes
// as 0xC2 and a second byte from 0x80 to 0x9F. C2 85 is found, while C2 A0, the no-break space,
// passes.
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

// The result is a view into the caller's text and must not outlive it. The casts are needed
// because isspace is undefined for negative values.
std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Text rules run before the file system is touched. An https source is decided by its host alone;
// whatever is left is taken as a local path and must resolve to a regular file inside a root.
// Other schemes have no rule of their own and end up in the path branch.
Result<std::string> check_rules(std::string_view raw, const std::vector<std::filesystem::path>& roots) {
  // Trimmed first, so that blanks in front cannot hide a leading '-' or a URL prefix from the
  // tests below.
  std::string_view s = trim_blanks(raw);
  if (s.empty()) return fail_message("Video source is empty");
  if (s.size() > kMaxSourceBytes) return fail_message("Video source is too long");
  if (s.front() == '-') return fail_message("Video source must not start with '-' (option injection)");
  if (has_control_char(s)) return fail_message("Video source contains control characters");
  // Both spellings are tested, since Windows takes either slash in a path.
  if (s.starts_with("\\\\") || s.starts_with("//")) return fail_message("UNC paths are not allowed");
  const std::string lower = lowercase_ascii(s);
  if (lower.starts_with("https://")) {
    auto host = https_host(lower);
    if (!host || !host_matches(*host, kRemoteAllowlist)) {
      return fail_message("Remote URL host is not allowlisted for MPV playback");
    }
    // Returned in its original spelling: the lower-case copy serves only the comparisons, as paths
    // and queries of a URL may be case-sensitive.
    return std::string(s);
  }
  if (lower.starts_with("http://")) return fail_message("Only HTTPS remote sources are accepted");
  std::error_code ec;
  // canonical follows links, removes ".." and fails for a path that does not exist, so the root
  // check judges the real location: a link inside a root that points elsewhere is judged by its
  // target.
  auto canonical = std::filesystem::canonical(std::filesystem::path(std::string(s)), ec);
  if (ec) return fail_message("Cannot resolve video path: " + ec.message());
  if (!std::filesystem::is_regular_file(canonical, ec)) return fail_message("Cannot resolve video path: not a file");
  if (!is_within_roots(canonical, roots)) return fail_message("Video path is outside the allowed roots");
  // The resolved path is handed on, not the text that came in, so the player is given the same
  // location that was checked.
  return canonical.string();
}

bool is_video_page(std::string_view source) {
  const std::string lower = lowercase_ascii(trim_blanks(source));
  if (!lower.starts_with("https://")) return false;
  auto host = https_host(lower);
  return host && host_matches(*host, kPageDomains);
}

// The common last step of cached, resolved and direct playback. `audio_url` is set only for a
// resolved stream whose sound has its own address.
Result<void> play(MpvState& state, std::uint64_t generation, const std::optional<win::Hwnd>& target,
                  std::string source, std::optional<std::string> audio_url = std::nullopt) {
  mpv::MpvLaunchRequest request;
  request.embed_target = target;
  request.source = std::move(source);
  request.audio_url = std::move(audio_url);
  return mpv::replace_mpv_instance(state, request, generation);
}

// A video page: its cached copy when there is one, else the stream yt-dlp
// finds for it, with the page cached in the background meanwhile.
Result<void> play_video_page(MpvState& state, std::uint64_t generation, const VideoLaunchEnv& env,
                             const std::optional<win::Hwnd>& target, const std::string& page,
                             const std::optional<std::string>& quality) {
  // Null without a video state or without a cache in it; the lookup and the background fill are
  // then both skipped.
  OnlineVideoCache* cache = env.video ? env.video->online_cache.get() : nullptr;
  if (cache) {
    if (auto hit = cache->lookup(page)) {
      // An error here ends the launch; the stream is not tried in place of a cached copy that
      // failed to play.
      CALYVANE_TRY_VOID(play(state, generation, target, hit->string()));
      log::info(kLogTarget, "✅ Online video launched from cache");
      return {};
    }
  }
  log::infof(kLogTarget, "🌐 Resolving online video via yt-dlp: {}", page);
  if (!env.video) return fail_coded("E_YTDLP_NOT_FOUND", "");
  CALYVANE_TRY(auto ytdlp, resolve_ytdlp_path(env.video->ytdlp_path));
  CALYVANE_TRY(StreamInfo stream, get_stream_url(ytdlp, page, quality.value_or("best")));
  // The player gets exactly the addresses the guard passed; a refusal ends
  // the launch (the raw address is never played instead).
  CALYVANE_TRY(std::string url, ensure_public_stream_host(stream.url));
  std::optional<std::string> audio;
  // Separate audio passes the same guard as the picture, and its refusal ends the launch instead
  // of playing the video without sound.
  if (stream.audio_url) {
    CALYVANE_TRY(audio, ensure_public_stream_host(*stream.audio_url));
  }
  // Asked for before the player starts, so the fill does not depend on whether the play below
  // succeeds.
  if (cache) cache->fill_in_background(page, stream, quality);
  CALYVANE_TRY_VOID(play(state, generation, target, std::move(url), std::move(audio)));
  log::infof(kLogTarget, "✅ Online video launched (res={})", stream.resolution);
  return {};
}

// The common frame of the control commands: `announce` logged and the line
// sent when a started player is installed, and `remember` on its record once
// the line went out.
Result<nlohmann::json> with_player(MpvState& state, std::string announce, std::string_view line,
                                   const std::function<void(MpvProcess&)>& remember) {
  CALYVANE_TRY_VOID(mpv::control_player(state, line, remember, [&announce](const MpvProcess&) {
    log::info(kLogTarget, announce);
    return true;
  }));
  return nlohmann::json(nullptr);
}

}  // namespace

std::vector<std::filesystem::path> player_allowed_roots() {
  std::vector<std::filesystem::path> roots{online_video_cache_dir()};
  for (auto& r : allowed_roots(local_data_dir() / "local_videos")) roots.push_back(std::move(r));
  std::vector<std::filesystem::path> out;
  for (auto& r : roots) {
    // A relative root would depend on the working directory, so it is dropped and the remaining
    // roots keep their order.
    if (!r.is_absolute()) {
      log::warnf(kLogTarget, "refusing a relative allowlist root ({}) — the OS folder resolver must have failed",
                 display_path(r));
      continue;
    }
    out.push_back(std::move(r));
  }
  return out;
}

// The roots are worked out at each call. `video` is borrowed, so it must outlive the returned
// environment.
VideoLaunchEnv product_video_launch_env(VideoState* video) { return {player_allowed_roots(), video}; }

// Wraps the rules so that every refusal is logged and reaches the front end under one code, with
// the particular reason as its detail.
Result<std::string> check_player_source(std::string_view video_path, const std::vector<std::filesystem::path>& roots) {
  auto r = check_rules(video_path, roots);
  if (!r) {
    auto message = r.error().text();
    log::errorf(kLogTarget, "❌ Rejected unsafe video source: {} — {}", utf8::make_lossy(video_path), message);
    return fail_coded(kSrcRejected, message);
  }
  return r;
}

// Source and window are checked before the launch begins, so a refusal returns without having
// taken a new generation.
Result<nlohmann::json> mpv_launch(MpvState& state, const VideoLaunchEnv& env, std::string_view video_path,
                                  std::optional<std::int64_t> worker_hwnd, std::optional<std::string> quality) {
  CALYVANE_TRY(auto source, check_player_source(video_path, env.roots));
  std::optional<win::Hwnd> target;
  if (worker_hwnd) {
    // A page may only name a desktop window behind the icons: any other
    // handle would put the video into (and resize) an unrelated window.
    const auto hwnd = static_cast<win::Hwnd>(*worker_hwnd);
    // Zero and negative numbers are refused on the signed value, before the converted handle is
    // looked up.
    if (*worker_hwnd <= 0 || !state.windows->is_desktop_target(hwnd)) {
      log::errorf(kLogTarget, "❌ Refused embed target {:#x}: not a desktop window", static_cast<std::uint64_t>(*worker_hwnd));
      return fail_message("Embed target is not a desktop window");
    }
    target = hwnd;
  } else {
    CALYVANE_TRY(target, state.windows->default_target());
  }
  // The generation is taken before the slow part (a page's resolve): a stop,
  // a switch to the space scene or a newer launch meanwhile ends this one
  // without a player.
  const std::uint64_t generation = mpv::begin_mpv_launch(state);
  if (is_video_page(source)) {
    CALYVANE_TRY_VOID(play_video_page(state, generation, env, target, source, quality));
    return nlohmann::json(nullptr);
  }
  log::infof(kLogTarget, "🎬 Launch command received for: {}", source);
  CALYVANE_TRY_VOID(play(state, generation, target, source));
  log::info(kLogTarget, "✅ MPV launched successfully");
  return nlohmann::json(nullptr);
}

// Sends no control line and so does not go through with_player: the player itself is removed.
Result<nlohmann::json> mpv_stop(MpvState& state) {
  mpv::stop_and_remove_player(state);
  return nlohmann::json(nullptr);
}

// Pause and resume set the flag outright instead of toggling it, so a repeated pause stays a
// pause.
Result<nlohmann::json> mpv_pause(MpvState& state) {
  return with_player(state, "⏸️  Pausing playback", mpv::pause_line(true), [](MpvProcess& p) {
    p.paused = true;
    log::info(kLogTarget, "⏸️  Playback paused");
  });
}

Result<nlohmann::json> mpv_resume(MpvState& state) {
  return with_player(state, "▶️  Resuming playback", mpv::pause_line(false), [](MpvProcess& p) {
    p.paused = false;
    log::info(kLogTarget, "▶️  Playback resumed");
  });
}

// The callback only logs, as the record keeps no position for a seek to update.
Result<nlohmann::json> mpv_seek(MpvState& state, double seconds) {
  return with_player(state, fmt::format("⏩ Seeking to {}s", mpv::plain_decimal(seconds)), mpv::seek_line(seconds), [seconds](MpvProcess&) {
    log::infof(kLogTarget, "⏩ Seeked to {}s", mpv::plain_decimal(seconds));
  });
}

Result<nlohmann::json> mpv_set_volume(MpvState& state, std::uint8_t volume) {
  // 150 becomes 100. The template argument is spelled out because the literal is an int and
  // std::min needs both sides of one type.
  const std::uint8_t capped = std::min<std::uint8_t>(volume, 100);
  return with_player(state, fmt::format("🔊 Setting volume to {}%", capped), mpv::volume_line(capped), [capped](MpvProcess& p) {
    p.volume = capped;
    log::infof(kLogTarget, "🔊 Volume set to {}%", capped);
  });
}

// Recorded apart from the volume, which keeps its value through a mute.
Result<nlohmann::json> mpv_set_mute(MpvState& state, bool muted) {
  return with_player(state, fmt::format("🔇 Setting mute to {}", muted), mpv::mute_line(muted), [muted](MpvProcess& p) {
    p.muted = muted;
    log::infof(kLogTarget, "🔇 Mute set to {}", muted);
  });
}

Result<nlohmann::json> mpv_set_loop(MpvState& state, bool loop_enabled) {
  return with_player(state, fmt::format("🔁 Setting loop to {}", loop_enabled), mpv::loop_line(loop_enabled), [loop_enabled](MpvProcess& p) {
    p.loop_enabled = loop_enabled;
    log::infof(kLogTarget, "🔁 Loop set to {}", loop_enabled);
  });
}

// `paused` is reported only together with `running`, so a flag left without a running player reads
// as false. An unknown position or duration becomes null, which a page can tell from 0.
nlohmann::json mpv_get_playback(MpvState& state) {
  const mpv::PlaybackProbe pb = mpv::probe_playback(state);
  auto number = [](const std::optional<double>& v) { return v ? nlohmann::json(*v) : nlohmann::json(nullptr); };
  return {{"running", pb.running},
          {"paused", pb.running && pb.paused},
          {"position", number(pb.position)},
          {"duration", number(pb.duration)},
          {"ended", pb.ended}};
}

Result<nlohmann::json> mpv_get_version() {
  auto exe = mpv::find_mpv_executable();
  if (!exe) {
    log::error(kLogTarget, "Failed to get MPV version: MPV not found");
    return fail_message("MPV not found");
  }
  platform::ProcessSpec spec{.program = *exe, .args = {"--version"}};
  platform::RunOptions options;
  // The time limit and the output cap bound the run, so an executable that hangs or keeps printing
  // cannot hold the command up.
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
  // Only the first line is kept, without the carriage return of a Windows line end: "mpv
  // x\r\nmore" gives "mpv x". Without a newline the whole output is the line, and empty output
  // becomes "unknown version".
  std::string out = utf8::make_lossy(run->out);
  std::string first = out.substr(0, out.find('\n'));
  if (!first.empty() && first.back() == '\r') first.pop_back();
  if (first.empty()) first = "unknown version";
  log::infof(kLogTarget, "MPV version: {}", first);
  return nlohmann::json(first);
}

// Looks for the executable without starting it; a missing player is the answer false, not an
// error.
nlohmann::json mpv_check_available() {
  if (mpv::find_mpv_executable()) {
    log::info(kLogTarget, "✅ MPV is available");
    return true;
  }
  log::info(kLogTarget, "❌ MPV not found in PATH");
  return false;
}

}  // namespace calyvane::commands
