/*
 * Finds helper programs by name and keeps the yt-dlp path for later callers. A lookup tries the
 * folders around the running executable, then the search path. For yt-dlp, a path supplied by the
 * caller replaces the lookup, and leftovers of a cut-off update are put back before the path is
 * handed out. The slot reaches this through a stored locator and searches again only while it
 * holds no path.
 */
#include "services/ytdlp/ytdlp_locate.hpp"

#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "platform/process.hpp"
#include "platform/program_lookup.hpp"
#include "services/ytdlp/ytdlp_runner.hpp"
#include "services/ytdlp/ytdlp_text.hpp"
#include "services/ytdlp/ytdlp_update.hpp"

namespace calyvane {

Result<std::filesystem::path> find_helper_tool_in(std::string_view name,
                                                  const std::optional<std::filesystem::path>& exe_dir,
                                                  std::string_view search_path) {
  // Executables carry no extension here; the file name is the name itself.
  const std::filesystem::path file_name{std::string(name)};
  if (exe_dir) {
    // With exe_dir /opt/app and the name ffmpeg, /opt/app/resources/ffmpeg is tried before
    // /opt/app/ffmpeg; an unreadable or missing entry only moves the search on.
    for (const auto& candidate : {*exe_dir / "resources" / file_name, *exe_dir / file_name}) {
      std::error_code ec;
      auto st = std::filesystem::status(candidate, ec);  // any entry whose metadata can be read
      if (!ec && std::filesystem::exists(st)) return candidate;
    }
  }
  if (auto found = platform::find_program_on_search_path(name, search_path)) return *found;
  return fail_coded("E_BINARY_NOT_FOUND", name);
}

namespace {

std::optional<std::filesystem::path> executable_folder() {
  if (auto exe = platform::running_executable_path(); exe && exe->has_parent_path()) return exe->parent_path();
  return std::nullopt;
}

std::string_view search_path() {
  const char* path = std::getenv("PATH");
  // The view borrows the environment's own string, so it must be used before PATH changes. The
  // fallback applies only when PATH is unset, not when it is empty.
  return path ? std::string_view(path) : std::string_view("/usr/local/bin:/usr/bin:/bin");
}

}  // namespace

Result<std::filesystem::path> find_helper_tool(std::string_view name) {
  return find_helper_tool_in(name, executable_folder(), search_path());
}

std::vector<std::filesystem::path> helper_tool_folders() {
  std::vector<std::filesystem::path> out;
  if (auto exe_dir = executable_folder()) {
    out.push_back(*exe_dir / "resources");
    out.push_back(*exe_dir);
  }
  std::string_view rest = search_path();
  while (true) {
    const auto colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    // An empty element means the current directory: "/a::/b" gives /a, "." and /b.
    out.emplace_back(dir.empty() ? std::string(".") : std::string(dir));
    // Without this exit npos + 1 would wrap to 0, remove nothing and loop for ever.
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return out;
}

Result<std::filesystem::path> find_ytdlp() {
  auto found = find_helper_tool("yt-dlp");
  if (!found) return fail_coded("E_YTDLP_NOT_FOUND", "");
  return found;
}

std::optional<std::filesystem::path> locate_ytdlp_binary(const std::optional<std::filesystem::path>& deployed_ytdlp) {
  // An update cut off in the middle (the application was killed, the
  // machine went down) may have left the program missing or broken, with
  // what it was kept beside it: it is put back before anything uses it.
  if (deployed_ytdlp) {
    // If a backup lies beside the program, this runs it with --version, so the call can last as
    // long as that query's time limit.
    restore_interrupted_ytdlp_update(*deployed_ytdlp);
    return *deployed_ytdlp;
  }
  if (auto found = find_ytdlp()) {
    restore_interrupted_ytdlp_update(*found);
    return *found;
  }
  // A cut-off update may have left only the backup or the ".old" file, which a lookup by name
  // cannot see, so each folder is asked for something to restore.
  for (const auto& folder : helper_tool_folders()) {
    if (restore_interrupted_ytdlp_update(folder / "yt-dlp")) return folder / "yt-dlp";
  }
  return std::nullopt;
}

YtdlpPathSlot::YtdlpPathSlot(std::optional<std::filesystem::path> deployed_ytdlp)
    : locator_([deployed = std::move(deployed_ytdlp)] { return locate_ytdlp_binary(deployed); }) {
  // Done in the body because path_ is declared, and so initialised, before locator_.
  path_ = locator_();
}

YtdlpPathSlot::YtdlpPathSlot(Locator locator) : locator_(std::move(locator)) {}

Result<std::filesystem::path> YtdlpPathSlot::resolve() {
  {
    std::shared_lock read(mutex_);
    if (path_) return *path_;
  }
  std::unique_lock write(mutex_);
  // A shared lock cannot be upgraded, so another thread may have filled the path between the two
  // locks.
  if (path_) return *path_;
  // The search runs under the exclusive lock: other callers wait for it, and a locator that called
  // resolve on this slot would deadlock. A failure is not stored, so the next call searches again.
  if (auto found = locator_()) {
    path_ = *found;
    return *path_;
  }
  return fail_coded("E_YTDLP_NOT_FOUND", "");
}

Result<std::filesystem::path> resolve_ytdlp_path(YtdlpPathSlot& slot) { return slot.resolve(); }

Result<std::string> ytdlp_version(const std::filesystem::path& path, std::chrono::nanoseconds limit,
                                  std::stop_token stop) {
  auto run = platform::run_process(platform::ProcessSpec{path, {"--version"}, {}, {}},
                                   platform::RunOptions{.time_limit = limit, .stop = std::move(stop)});
  if (!run) {
    if (run.error().kind == platform::ProcessFailure::Stopped) return fail_coded(kYtdlpCancelledCode, "");
    if (run.error().kind == platform::ProcessFailure::TimedOut) {
      return fail_coded("E_YTDLP_TIMEOUT",
                        fmt::format("{}s", std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
    }
    return fail_coded("E_YTDLP_SPAWN", run.error().message);
  }
  if (!run->status.success()) return fail_coded("E_YTDLP_FAILED", "");
  // The trimmed view points into the decoded temporary, so it is copied within the same
  // expression.
  return std::string(trim_ascii_space(decode_utf8_lossy(run->out)));
}

}  // namespace calyvane
