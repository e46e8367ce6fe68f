#pragma once
// Filling the online-video cache while a video plays, and the lookup the
// player's launch makes first.
//
// The launch derives the video id from the page URL and asks the cache for a
// finished copy (lookup); with one it plays the file, without one it
// resolves the stream and, once the stream passed its checks and before the
// player starts, starts a fill and never waits for it. A fill downloads the
// whole video with yt-dlp into the cache folder on a thread of the blocking
// pool, relays the download's progress into the cache entry, marks the entry
// cached (keeping the cache under its cap) or failed. One fill per video id
// runs at a time; different videos download in parallel. Nothing of a fill
// reaches the front end or the player: its outcome is the entry and the log
// (target VIDEO).
//
// The cache lock of VideoState is taken for one short step at a time and
// never while yt-dlp runs.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "services/video_state.hpp"
#include "services/ytdlp/ytdlp_download.hpp"
#include "services/ytdlp/ytdlp_stream.hpp"

namespace calyvane {

namespace shell {
class Shell;
}

// What a fill needs of the application.
struct CacheFillEnv {
  // The shared video state, looked up at each use; null while unregistered.
  std::function<std::shared_ptr<VideoState>()> video_state;
  // Runs a fill on a thread of its own without waiting for it.
  std::function<void(std::function<void()>)> spawn;
  // The downloader's settings; the defaults are the real ones.
  DownloadRunnerOptions download;
};

// The application's: VideoState from the shell's registry, fills on its
// blocking pool.
CacheFillEnv shell_cache_fill_env(shell::Shell& shell);

struct CacheFillInputs {
  std::string video_id;
  std::string page_url;
  StreamInfo stream;
  std::optional<std::string> quality;  // none: "best"
};

// With the write side of the cache lock held by the caller: the cached
// file of the id, touched (last use now, one more hit, index saved), or
// nothing. An entry that is not cached is left alone; a cached entry whose
// file is gone is removed.
std::optional<std::filesystem::path> lookup_cached_file(VideoCache& cache, std::string_view video_id);

// Starts the fill of the page's video and returns at once; a page without a
// video id starts nothing.
void start_cache_fill(const CacheFillEnv& env, std::string_view page_url, const StreamInfo& stream,
                      std::optional<std::string> quality);

// The fill itself (start_cache_fill spawns it); it returns when the fill
// ended, whatever the outcome.
void cache_fill_task(const CacheFillEnv& env, CacheFillInputs inputs);

// The process-wide set of ids whose fill runs.
bool begin_cache_job(std::string_view video_id);  // false: one runs already
void finish_cache_job(std::string_view video_id);
bool cache_job_running(std::string_view video_id);

// Carries a download's progress into the cache entry: every report changes
// the entry's progress (in memory only); a log line comes every 25 points.
class CacheProgressRelay {
 public:
  CacheProgressRelay(std::string video_id, std::shared_ptr<VideoState> state);
  void operator()(const DownloadProgress& progress);

 private:
  std::string video_id_;
  std::shared_ptr<VideoState> state_;
  double last_logged_ = 0;
};

// What the player's launch holds: the lookup by page URL and the start of a
// fill, over one environment.
class VideoCacheService final : public OnlineVideoCache {
 public:
  explicit VideoCacheService(CacheFillEnv env) : env_(std::move(env)) {}
  explicit VideoCacheService(shell::Shell& shell) : env_(shell_cache_fill_env(shell)) {}

  // The finished copy of the page's video, or nothing (stream it).
  std::optional<std::filesystem::path> lookup(std::string_view page_url) override;
  // start_cache_fill; never waits.
  void fill_in_background(std::string_view page_url, const StreamInfo& stream,
                          const std::optional<std::string>& quality) override;
  // The cache folder (files played from the cache lie directly in it); none
  // without the video state.
  std::optional<std::filesystem::path> folder() const;

 private:
  CacheFillEnv env_;
};

}  // namespace calyvane
