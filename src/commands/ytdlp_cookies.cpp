#include "commands/ytdlp_cookies.hpp"

#include <system_error>

#include "commands/local_videos/path_checks.hpp"
#include "core/text_case.hpp"
#include "logging/log.hpp"
#include "platform/data_dirs.hpp"
#include "platform/files.hpp"
#include "platform/known_folders.hpp"
#include "services/ytdlp/ytdlp_args.hpp"

namespace calyvane::commands {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kYtdlpCookiesLog = "VIDEO";
// The user's cookies are credentials: nobody else on the machine may read
// the copy.
constexpr unsigned kOwnerOnly = 0600;
// A cookies file is text of some kilobytes, a few megabytes for a browser's
// whole jar: anything far larger is not one, and is refused unread.
constexpr std::size_t kCookiesFileCap = std::size_t{16} << 20;

// Why the chosen path cannot be copied, in words for the log: a FIFO, a
// device or a folder is never opened for reading (that could wait for good or
// never end), and an oversized file is never read.
std::string cookies_unusable_reason(std::error_code ec) {
  if (ec == std::errc::invalid_argument) return "not a regular file";
  return ec.message();
}

void remove_staged_copy() {
  std::error_code ec;
  const auto path = staged_cookies_path();
  if (fs::remove(path, ec)) log::info(kYtdlpCookiesLog, "🍪 staged cookies copy removed");
}

}  // namespace

fs::path staged_cookies_path() { return local_data_dir() / "ytdlp" / "cookies.txt"; }

Result<fs::path> stage_cookies_file(std::string_view path_text) {
  CALYVANE_TRY_VOID(reject_unsafe_path(path_text));
  auto canonical = canonical_path(fs::path(std::string(path_text)));
  if (!canonical) return fail_coded("E_PATH_RESOLVE", canonical.error().message());
  auto home = platform::known_folder(platform::KnownFolder::Profile);
  if (!home || home->empty()) return fail_coded("E_SYSTEM_DIR", "");
  const fs::path home_root = canonical_path(*home).value_or(*home);
  if (!path_within(*canonical, home_root)) return fail_coded("E_PATH_OUTSIDE_ROOTS", "");

  const fs::path target = staged_cookies_path();
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return fail_coded("E_IO", ec.message());
  const auto status = fs::status(*canonical, ec);
  if (ec) return fail_coded("E_IO", ec.message());
  if (!fs::is_regular_file(status)) {
    return fail_coded("E_IO", fs::is_directory(status) ? std::make_error_code(std::errc::is_a_directory).message()
                                                       : std::string("not a regular file"));
  }
  // Checked again on the opened file: the path may change in between.
  auto bytes = platform::read_whole_file(*canonical, kCookiesFileCap);
  if (!bytes) return fail_coded("E_IO", cookies_unusable_reason(bytes.error()));
  platform::AtomicWriteOptions options;
  options.new_file_mode = kOwnerOnly;
  if (auto w = platform::write_file_atomically(target, *bytes, options); !w) {
    return fail_coded("E_IO", w.error().code.message());
  }
  // A copy made by an older run may have wider permissions.
  fs::permissions(target, static_cast<fs::perms>(kOwnerOnly), fs::perm_options::replace, ec);
  if (ec) return fail_coded("E_IO", ec.message());
  return target;
}

void apply_ytdlp_cookies(const VideoSettings& settings) {
  YtdlpCookieOptions next;
  switch (settings.ytdlpCookiesSource) {
    case CookiesSource::Off:
      remove_staged_copy();
      break;
    case CookiesSource::Browser:
      if (auto browser = known_cookie_browser(settings.ytdlpCookiesBrowser)) {
        log::infof(kYtdlpCookiesLog, "🍪 yt-dlp cookies from browser: {}", *browser);
        next.browser = *browser;
      } else {
        log::warn(kYtdlpCookiesLog, "🍪 unknown browser for cookies, ignoring");
      }
      break;
    case CookiesSource::File: {
      const std::string path = settings.ytdlpCookiesPath ? trim_unicode(*settings.ytdlpCookiesPath) : std::string();
      if (path.empty()) break;
      if (auto staged = stage_cookies_file(path)) {
        log::info(kYtdlpCookiesLog, "🍪 yt-dlp cookies file set (staged copy)");
        next.cookies_file = staged->string();
      } else {
        log::warnf(kYtdlpCookiesLog, "🍪 cookies file unusable, ignoring: {}", staged.error().text());
      }
      break;
    }
  }
  process_ytdlp_common_args().cookies.publish(std::move(next));
}

}  // namespace calyvane::commands
