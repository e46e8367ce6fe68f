/*
 * Builds the shared front part of a yt-dlp command line: the script runtime option, then at most
 * one cookie source. Format selectors are made separately from quality words. The runtime is
 * settled once behind a once flag, while cookies are read from a lock-guarded slot on every build,
 * so a newly published choice shows up in the next command. The process-wide functions share one
 * instance of this state.
 */
#include "services/ytdlp/ytdlp_args.hpp"

#include <array>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "logging/log.hpp"
#include "platform/process.hpp"
#include "platform/program_lookup.hpp"
#include "services/ytdlp/ytdlp_text.hpp"

namespace calyvane {

namespace {

constexpr std::string_view kYtdlpArgsLog = "YTDLP";
constexpr std::array<std::string_view, 4> kCookieBrowsers = {"chrome", "firefox", "edge", "brave"};

// Matching is exact and case-sensitive. "best" is capped at 2160 just like "4k", whereas an
// unknown word gives no value and therefore no cap.
std::optional<int> height_limit(std::string_view quality) {
  if (quality == "best" || quality == "2160" || quality == "4k") return 2160;
  if (quality == "1440" || quality == "2k") return 1440;
  if (quality == "1080" || quality == "hd") return 1080;
  if (quality == "720" || quality == "sd") return 720;
  if (quality == "480") return 480;
  if (quality == "360") return 360;
  return std::nullopt;
}

std::string process_search_path() {
  const char* p = std::getenv("PATH");
  return p ? std::string(p) : std::string("/usr/local/bin:/usr/bin:/bin");
}

}  // namespace

std::string ytdlp_format_selector(std::string_view quality, bool prefer_vp9) {
  // yt-dlp tries the alternatives between slashes from left to right. "720" with VP9 preferred
  // asks for VP9 up to 720 high, then any codec up to 720, then "best", which carries no height
  // limit.
  auto limit = height_limit(quality);
  if (!limit) return prefer_vp9 ? "bestvideo[vcodec^=vp9]+bestaudio/bestvideo+bestaudio/best" : "bestvideo+bestaudio/best";
  if (!prefer_vp9) return fmt::format("bestvideo[height<={}]+bestaudio/best", *limit);
  return fmt::format("bestvideo[vcodec^=vp9][height<={0}]+bestaudio/bestvideo[height<={0}]+bestaudio/best", *limit);
}

std::optional<std::string> known_cookie_browser(std::optional<std::string_view> name) {
  if (!name) return std::nullopt;
  std::string n(trim_ascii_space(*name));
  // Lowers ASCII letters whatever the locale, so " Chrome " ends up as "chrome" and matches the
  // list.
  for (auto& c : n) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (auto b : kCookieBrowsers) {
    if (n == b) return std::string(b);
  }
  return std::nullopt;
}

void YtdlpCookieSlot::publish(YtdlpCookieOptions options) {
  std::unique_lock lock(mutex_);
  options_ = std::move(options);
}

YtdlpCookieOptions YtdlpCookieSlot::read() const {
  std::shared_lock lock(mutex_);
  return options_.value_or(YtdlpCookieOptions{});
}

std::optional<std::string> js_runtime_for_ytdlp(const std::filesystem::path& ytdlp, std::string_view search_path) {
  // A bare program name has no parent folder and goes straight to the search path. A status error
  // counts as absent and falls through to the same search.
  if (ytdlp.has_parent_path()) {
    auto deno = ytdlp.parent_path() / "deno";
    std::error_code ec;
    auto st = std::filesystem::status(deno, ec);
    if (!ec && std::filesystem::exists(st)) return "deno:" + deno.string();
  }
  // The whole search path is tried for deno before node is considered.
  for (std::string_view name : {"deno", "node"}) {
    if (auto found = platform::find_program_on_search_path(name, search_path)) {
      return std::string(name) + ":" + found->string();
    }
  }
  return std::nullopt;
}

bool ytdlp_accepts_js_runtimes(const std::filesystem::path& ytdlp) {
  // A run that cannot start, fails or lacks the text in its standard output answers false, which
  // merely leaves the option out.
  auto run = platform::run_process(platform::ProcessSpec{ytdlp, {"--help"}, {}, {}},
                                   platform::RunOptions{.time_limit = std::chrono::seconds(30)});
  return run && run->status.success() && run->out.find("--js-runtimes") != std::string::npos;
}

YtdlpRuntimeChoice::YtdlpRuntimeChoice(std::optional<std::string> search_path) : search_path_(std::move(search_path)) {}

const std::optional<std::string>& YtdlpRuntimeChoice::get(const std::filesystem::path& ytdlp) {
  // Concurrent first callers wait here for one result. The early returns also complete the flag,
  // so an empty choice is kept and not probed again. Nothing writes value_ afterwards, which lets
  // the reference be returned without a lock.
  std::call_once(once_, [&] {
    auto runtime = js_runtime_for_ytdlp(ytdlp, search_path_ ? *search_path_ : process_search_path());
    if (!runtime) {
      log::warn(kYtdlpArgsLog, "⚠️ No JS runtime (bundled deno / system deno|node) found — YouTube may be throttled");
      return;
    }
    if (!ytdlp_accepts_js_runtimes(ytdlp)) {
      log::infof(kYtdlpArgsLog, "🧩 yt-dlp does not list --js-runtimes in its help; running it without ({})", *runtime);
      return;
    }
    log::infof(kYtdlpArgsLog, "🧩 JS runtime for YouTube n-challenge: {}", *runtime);
    value_ = std::move(runtime);
  });
  return value_;
}

YtdlpCommand YtdlpCommonArgs::build(const std::filesystem::path& ytdlp) {
  YtdlpCommand cmd{ytdlp, {}};
  if (const auto& rt = runtime.get(ytdlp)) cmd.arg("--js-runtimes").arg(*rt);

  const auto options = cookies.read();
  // A recognised browser wins over a cookie file; an unknown browser name falls through to the
  // file.
  if (auto browser = known_cookie_browser(options.browser)) {
    cmd.arg("--cookies-from-browser").arg(*browser);
    return cmd;
  }
  std::optional<std::string> file = cookies.read().cookies_file;
  // The environment is consulted when no file was published at all. A published but blank file
  // name still counts as published, so it ends below with no cookies.
  if (!file) {
    const char* env = std::getenv("YTDLP_COOKIES");
    if (!env) return cmd;
    std::string value(env);
    if (decode_utf8_lossy(value) != value) return cmd;  // not valid Unicode
    log::info(kYtdlpArgsLog, "🍪 cookies active via legacy YTDLP_COOKIES env (UI setting is Off)");
    file = std::move(value);
  }
  std::string trimmed(trim_ascii_space(*file));
  if (trimmed.empty()) return cmd;
  std::error_code ec;
  auto st = std::filesystem::status(trimmed, ec);
  // A missing file costs a warning and not the run: the command goes out without cookies.
  if (!ec && std::filesystem::exists(st)) {
    cmd.arg("--cookies").arg(trimmed);
  } else {
    log::warnf(kYtdlpArgsLog, "🍪 Cookies file not found, ignoring: {}", trimmed);
  }
  return cmd;
}

YtdlpCommonArgs& process_ytdlp_common_args() {
  static YtdlpCommonArgs common;
  return common;
}

YtdlpCommand push_ytdlp_common_args(const std::filesystem::path& ytdlp) { return process_ytdlp_common_args().build(ytdlp); }

YtdlpCookieOptions read_ytdlp_cookie_options() { return process_ytdlp_common_args().cookies.read(); }

}  // namespace calyvane
