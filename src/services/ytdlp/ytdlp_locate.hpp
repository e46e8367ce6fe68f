#pragma once
// Finding yt-dlp and the other helper programs looked up by name (ffmpeg,
// ffprobe), keeping the located yt-dlp for the whole process, and asking
// yt-dlp for its version.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace calyvane {

// The resources folder beside the executable, then the executable's folder,
// then the search path. Failure: E_BINARY_NOT_FOUND with the name.
Result<std::filesystem::path> find_helper_tool(std::string_view name);
// The same search with the executable's folder and the search path given.
Result<std::filesystem::path> find_helper_tool_in(std::string_view name,
                                                  const std::optional<std::filesystem::path>& exe_dir,
                                                  std::string_view search_path);

// The folders find_helper_tool looks in, in its order.
std::vector<std::filesystem::path> helper_tool_folders();

// find_helper_tool("yt-dlp"); any failure becomes E_YTDLP_NOT_FOUND.
Result<std::filesystem::path> find_ytdlp();

// The deployed yt-dlp of the deployed-binaries record when there is one,
// otherwise the search. Never fails: no path when nothing is found. A
// yt-dlp an interrupted self-update left missing or broken is put back
// first (restore_interrupted_ytdlp_update).
std::optional<std::filesystem::path> locate_ytdlp_binary(const std::optional<std::filesystem::path>& deployed_ytdlp);

// The yt-dlp path slot of the shared video state: filled once (at creation
// when anything is found, else by the first use that finds it) and never
// cleared for the rest of the process.
class YtdlpPathSlot {
 public:
  using Locator = std::function<std::optional<std::filesystem::path>()>;

  // Locates with locate_ytdlp_binary of the deployed yt-dlp at once.
  explicit YtdlpPathSlot(std::optional<std::filesystem::path> deployed_ytdlp);
  // With a locator of the caller's own (tests).
  explicit YtdlpPathSlot(Locator locator);

  // The stored path, or a new search while none is stored: concurrent first
  // callers search once. Failure: E_YTDLP_NOT_FOUND.
  Result<std::filesystem::path> resolve();

 private:
  std::shared_mutex mutex_;
  std::optional<std::filesystem::path> path_;
  Locator locator_;
};

Result<std::filesystem::path> resolve_ytdlp_path(YtdlpPathSlot& slot);

// `yt-dlp --version` (no common arguments) under a time limit; the trimmed
// output. Failures: E_YTDLP_TIMEOUT ("30s"), E_YTDLP_SPAWN, E_YTDLP_FAILED;
// a stop request ends the run at once with E_YTDLP_CANCELLED.
Result<std::string> ytdlp_version(const std::filesystem::path& path,
                                  std::chrono::nanoseconds limit = std::chrono::seconds(30), std::stop_token stop = {});

}  // namespace calyvane
