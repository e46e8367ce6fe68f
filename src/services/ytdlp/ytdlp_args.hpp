#pragma once
// The one way yt-dlp is started for anything that touches a video or a
// search: the script runtime for YouTube's player challenge, the user's
// cookie choice, and the format selectors of the quality words.
#include <filesystem>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "services/ytdlp/ytdlp_command.hpp"

namespace calyvane {

// The selector for a quality word ("best", "2160", "4k", "1440", "2k",
// "1080", "hd", "720", "sd", "480", "360"; anything else: no height limit).
std::string ytdlp_format_selector(std::string_view quality, bool prefer_vp9);

// The canonical name of a browser yt-dlp can read cookies from
// ("chrome", "firefox", "edge", "brave"), after trimming and lower-casing.
std::optional<std::string> known_cookie_browser(std::optional<std::string_view> name);

struct YtdlpCookieOptions {
  std::optional<std::string> cookies_file;
  std::optional<std::string> browser;
};

// The cookie choice the video settings publish; empty until they do.
class YtdlpCookieSlot {
 public:
  void publish(YtdlpCookieOptions options);
  // Both parts absent while nothing was published.
  YtdlpCookieOptions read() const;

 private:
  mutable std::shared_mutex mutex_;
  std::optional<YtdlpCookieOptions> options_;
};

// The script runtime of the process: "deno" beside yt-dlp, else "deno" or
// "node" on the search path, as "name:/full/path"; nothing when none exists.
std::optional<std::string> js_runtime_for_ytdlp(const std::filesystem::path& ytdlp, std::string_view search_path);

// Whether this yt-dlp accepts "--js-runtimes": older releases refuse the
// option and fail every run that passes it, so its own help decides.
bool ytdlp_accepts_js_runtimes(const std::filesystem::path& ytdlp);

// The process-wide choice: made once, from the first yt-dlp path used, and
// kept for the rest of the process.
class YtdlpRuntimeChoice {
 public:
  // Searches this process's PATH, or the given list.
  explicit YtdlpRuntimeChoice(std::optional<std::string> search_path = std::nullopt);
  const std::optional<std::string>& get(const std::filesystem::path& ytdlp);

 private:
  std::optional<std::string> search_path_;
  std::once_flag once_;
  std::optional<std::string> value_;
};

// The runtime choice and the cookie slot a command is built from.
struct YtdlpCommonArgs {
  YtdlpRuntimeChoice runtime;
  YtdlpCookieSlot cookies;

  explicit YtdlpCommonArgs(std::optional<std::string> search_path = std::nullopt) : runtime(std::move(search_path)) {}
  // "--js-runtimes" and its value (when chosen), then "--cookies-from-browser"
  // and a browser or "--cookies" and a file (when set); callers append theirs.
  YtdlpCommand build(const std::filesystem::path& ytdlp);
};

// The process's own.
YtdlpCommonArgs& process_ytdlp_common_args();
YtdlpCommand push_ytdlp_common_args(const std::filesystem::path& ytdlp);
YtdlpCookieOptions read_ytdlp_cookie_options();

}  // namespace calyvane
