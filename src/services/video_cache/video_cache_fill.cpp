/*
 * Fills the video cache in the background and answers which local file can replace a stream.
 * start_cache_fill copies what the job needs and hands it to env.spawn; cache_fill_task then
 * enters a process-wide set of running ids, registers the entry, downloads and marks the outcome.
 * The cache lock is taken for short state changes and is free during the download, apart from
 * brief progress updates, so lookups can go on meanwhile. VideoCacheService offers lookup and fill
 * by page address over the same VideoState.
 */
#include "services/video_cache/video_cache_fill.hpp"

#include <mutex>
#include <set>
#include <stop_token>
#include <system_error>

#include <fmt/format.h>

#include "logging/log.hpp"
#include "platform/shell/shell.hpp"
#include "services/ytdlp/video_url.hpp"
#include "services/ytdlp/ytdlp_locate.hpp"

namespace calyvane {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kVideoCacheFillLog = "VIDEO";
constexpr double kProgressLogStep = 25;

// The set has its own mutex, separate from the cache lock, and the functions using it release it
// before returning. std::less<> allows searching by string_view without building a string.
struct CacheJobs {
  std::mutex mu;
  std::set<std::string, std::less<>> running;
};

CacheJobs& cache_jobs() {
  // Not destroyed at exit, so a fill still running on another thread then can reach the set.
  static CacheJobs* jobs = new CacheJobs();  // lives as long as the process
  return *jobs;
}

// Ends a fill on every path after it was admitted.
struct JobGuard {
  // A view, not a copy: the string it refers to must outlive the guard.
  std::string_view id;
  ~JobGuard() { finish_cache_job(id); }
};

// Takes the cache lock itself, so a caller must have released it first or it would deadlock.
// Without a state the failure is just logged.
void fail_fill(const CacheFillEnv& env, std::string_view video_id, std::string_view text) {
  log::warnf(kVideoCacheFillLog, "cache fill for {} failed: {}", video_id, text);
  auto state = env.video_state ? env.video_state() : nullptr;
  if (!state) return;
  std::unique_lock lock(state->cache_lock);
  mark_failed(state->cache, video_id, text);
}

}  // namespace

// --- the set of running fills

bool begin_cache_job(std::string_view video_id) {
  auto& jobs = cache_jobs();
  std::lock_guard lock(jobs.mu);
  // Test and insertion happen in one step under the lock, so of two simultaneous calls for one id
  // just one gets true.
  return jobs.running.emplace(video_id).second;
}

void finish_cache_job(std::string_view video_id) {
  auto& jobs = cache_jobs();
  std::lock_guard lock(jobs.mu);
  if (auto it = jobs.running.find(video_id); it != jobs.running.end()) jobs.running.erase(it);
}

bool cache_job_running(std::string_view video_id) {
  auto& jobs = cache_jobs();
  std::lock_guard lock(jobs.mu);
  return jobs.running.contains(video_id);
}

// --- lookup

std::optional<fs::path> lookup_cached_file(VideoCache& cache, std::string_view video_id) {
  // Needs the write side of the cache lock even though it looks like a read: a hit updates the
  // access data, and a missing file removes the entry.
  auto key = cache_key_for_video(video_id);
  if (!key) return std::nullopt;
  auto it = cache.entries.find(*key);
  if (it == cache.entries.end()) return std::nullopt;
  CachedVideo& entry = it->second;
  if (!std::holds_alternative<CacheCached>(entry.status)) return std::nullopt;

  const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  entry.last_accessed = now.count() > 0 ? static_cast<std::uint64_t>(now.count()) : 0;
  ++entry.access_count;
  if (!entry.file_path) return std::nullopt;
  // Copied because remove_cached_video below destroys the entry that holds the original.
  const fs::path path = *entry.file_path;
  save_cache_index(cache);

  std::error_code ec;
  if (fs::is_regular_file(path, ec)) {
    log::infof(kVideoCacheFillLog, "cache hit for {}: playing {} instead of streaming", video_id, path.string());
    return path;
  }
  log::warnf(kVideoCacheFillLog, "cache index pointed at a missing file ({}) — dropping the entry and streaming", path.string());
  remove_cached_video(cache, video_id);
  return std::nullopt;
}

// --- progress relay

CacheProgressRelay::CacheProgressRelay(std::string video_id, std::shared_ptr<VideoState> state)
    : video_id_(std::move(video_id)), state_(std::move(state)) {}

void CacheProgressRelay::operator()(const DownloadProgress& progress) {
  const double percent = progress.percent;
  {
    // The lock covers just the state change, not the logging below. state_ must not be null;
    // cache_fill_task checks it before building the relay.
    std::unique_lock lock(state_->cache_lock);
    set_download_progress(state_->cache, video_id_, percent);
  }
  // The step counts from the last logged value, not from fixed marks: after a line at 30 the next
  // one comes at 55 or later.
  if (percent >= last_logged_ + kProgressLogStep) {
    last_logged_ = percent;
    log::infof(kVideoCacheFillLog, "cache fill {}: {}%", video_id_, percent);
  }
}

// --- the fill

void start_cache_fill(const CacheFillEnv& env, std::string_view page_url, const StreamInfo& stream,
                      std::optional<std::string> quality) {
  auto video_id = online_video_id(page_url);
  if (!video_id) return;
  // The job may run after this call has returned, so the view and the references are copied into
  // values it owns.
  CacheFillInputs inputs{std::move(*video_id), std::string(page_url), stream, std::move(quality)};
  env.spawn([env, inputs = std::move(inputs)]() mutable { cache_fill_task(env, std::move(inputs)); });
}

void cache_fill_task(const CacheFillEnv& env, CacheFillInputs inputs) {
  const std::string& id = inputs.video_id;
  if (!begin_cache_job(id)) return;  // a fill of this video runs already
  // Must come after the admission test: a guard in a refused call would remove the id of the fill
  // that is still running.
  JobGuard guard{id};

  auto state = env.video_state ? env.video_state() : nullptr;
  if (!state) return fail_fill(env, id, "VideoState not managed");

  {
    // An earlier fill may have completed between the request and this moment. The shared lock is
    // enough to look, and it is released before the exclusive one is taken, since it cannot be
    // upgraded; meanwhile the running set keeps out a second fill of this id.
    std::shared_lock lock(state->cache_lock);
    if (auto key = cache_key_for_video(id)) {
      auto it = state->cache.entries.find(*key);
      if (it != state->cache.entries.end() && std::holds_alternative<CacheCached>(it->second.status)) return;
    }
  }

  // The lambda limits the exclusive lock to the registration, so fail_fill can take it again right
  // after.
  Result<fs::path> target = [&] {
    VideoMetadata metadata;
    metadata.title = inputs.stream.title;
    metadata.duration = inputs.stream.duration;
    metadata.thumbnail = inputs.stream.thumbnail;
    metadata.resolution = inputs.stream.resolution;
    metadata.url = inputs.page_url;
    std::unique_lock lock(state->cache_lock);
    return begin_download(state->cache, id, std::move(metadata));
  }();
  if (!target) return fail_fill(env, id, target.error().text());
  log::infof(kVideoCacheFillLog, "filling cache for {} ({}) -> {}", id, inputs.stream.title, target->string());

  // Resolved after the registration, so a missing tool shows up as a failed entry.
  auto ytdlp = resolve_ytdlp_path(state->ytdlp_path);
  if (!ytdlp) return fail_fill(env, id, ytdlp.error().text());

  // The runner hands progress over on this thread and only returns once the
  // last report was taken, so no progress write can follow the completion.
  // Nothing else holds the stop source: a cache download is never cancelled.
  CacheProgressRelay relay(id, state);
  std::stop_source never;
  // The relay goes in by reference so that its logging position stays in this one object instead
  // of a copy.
  auto written = download_with_ytdlp(*ytdlp, inputs.page_url, *target, id, inputs.quality.value_or("best"),
                                     std::nullopt, std::ref(relay), never.get_token(), env.download);
  if (!written) return fail_fill(env, id, written.error().text());

  std::error_code ec;
  std::uint64_t size = fs::file_size(*written, ec);
  if (ec) size = 0;

  std::uint64_t evicted = 0;
  {
    // Completion and eviction share one hold of the lock, so other users of the cache see the
    // result of both together.
    std::unique_lock lock(state->cache_lock);
    mark_complete(state->cache, id, size);
    evicted = evict_to_target(state->cache, cache_stats(state->cache).size_cap);
  }
  const std::string suffix =
      evicted > 0 ? fmt::format(", evicted {} to stay under the cap", format_size_text(evicted)) : std::string();
  log::infof(kVideoCacheFillLog, "cached {}: {} at {}{}", id, format_size_text(size), written->string(), suffix);
}

// --- the application's environment and the launch's view

CacheFillEnv shell_cache_fill_env(shell::Shell& shell) {
  // Both functions hold the shell by reference, so it must outlive this environment, its copies
  // and the jobs they start.
  CacheFillEnv env;
  env.video_state = [&shell] { return shell.state().try_get<VideoState>(); };
  env.spawn = [&shell](std::function<void()> job) { shell.pools().spawn_blocking(std::move(job), "video cache fill"); };
  return env;
}

std::optional<fs::path> VideoCacheService::lookup(std::string_view page_url) {
  auto video_id = online_video_id(page_url);
  if (!video_id) return std::nullopt;
  auto state = env_.video_state ? env_.video_state() : nullptr;
  if (!state) return std::nullopt;
  // Exclusive because lookup_cached_file writes to the entry.
  std::unique_lock lock(state->cache_lock);
  return lookup_cached_file(state->cache, *video_id);
}

void VideoCacheService::fill_in_background(std::string_view page_url, const StreamInfo& stream,
                                          const std::optional<std::string>& quality) {
  start_cache_fill(env_, page_url, stream, quality);
}

std::optional<fs::path> VideoCacheService::folder() const {
  auto state = env_.video_state ? env_.video_state() : nullptr;
  if (!state) return std::nullopt;
  std::shared_lock lock(state->cache_lock);
  if (state->cache.folder.empty()) return std::nullopt;
  // The return value is copied before the shared lock is released, so the caller needs no lock to
  // use it.
  return state->cache.folder;
}

}  // namespace calyvane
