#pragma once
// The online-video cache: finished copies of online videos played as the
// wallpaper, kept in one folder with an index "cache_index.json" beside
// them, so a later launch of the same video plays the local file instead of
// streaming it. This file holds the records, the index, the state changes of
// an entry, removal, statistics and eviction down to a size target; the
// background fill and the lookup the player's launch makes are in
// video_cache_fill.hpp.
//
// Every operation here is synchronous and expects the caller to hold the
// cache lock of VideoState (the write side for anything that changes
// entries, the index or files); only the load runs before that state exists.
// Failures are logged and absorbed; only begin_download answers errors.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace calyvane {

// The cap the application runs with: 10 GiB.
inline constexpr std::uint64_t kVideoCacheSizeCap = 10ull * 1024 * 1024 * 1024;
inline constexpr std::string_view kVideoCacheIndexName = "cache_index.json";

// What was known about a video when its download began.
struct VideoMetadata {
  std::string title;
  double duration = 0;  // seconds
  std::optional<std::string> thumbnail;
  std::optional<std::string> channel;  // the fill always leaves it empty
  std::optional<std::string> resolution;
  std::string url;  // the page the player was launched with, not the stream

  bool operator==(const VideoMetadata&) const = default;
};

// The state of an entry. Only a cached entry is ever played.
struct CacheNotCached {
  bool operator==(const CacheNotCached&) const = default;
};
struct CacheDownloading {
  double progress = 0;  // percent, 0 to 100
  bool operator==(const CacheDownloading&) const = default;
};
struct CacheCached {
  std::string path;
  std::uint64_t size = 0;
  bool operator==(const CacheCached&) const = default;
};
struct CacheFailed {
  std::string error;
  bool operator==(const CacheFailed&) const = default;
};
using CacheStatus = std::variant<CacheNotCached, CacheDownloading, CacheCached, CacheFailed>;

struct CachedVideo {
  std::string video_id;  // the entry's cache key
  VideoMetadata metadata;
  CacheStatus status;
  std::optional<std::filesystem::path> file_path;
  std::uint64_t file_size = 0;      // bytes of the finished file
  std::uint64_t created_at = 0;     // Unix seconds when the download began
  std::uint64_t last_accessed = 0;  // Unix seconds of the last use
  std::uint32_t access_count = 0;   // cache hits

  bool operator==(const CachedVideo&) const = default;
};

using CachedVideoMap = std::unordered_map<std::string, CachedVideo>;

// The cache record, built once at start and never replaced.
struct VideoCache {
  std::filesystem::path folder;      // every cache file lies directly in it
  std::filesystem::path index_path;  // folder / "cache_index.json"
  CachedVideoMap entries;            // cache key -> entry
  std::uint64_t size_cap = kVideoCacheSizeCap;
};

struct CacheStats {
  std::string folder;
  std::size_t entries = 0;
  std::size_t cached = 0;
  std::size_t downloading = 0;
  std::size_t failed = 0;
  std::uint64_t total_size = 0;  // the sizes of the cached statuses
  std::uint64_t size_cap = 0;
};

// --- the index form

// An entry's JSON form: its keys in their fixed order; a duration or
// progress that is not a finite number is written as null.
nlohmann::ordered_json cached_video_json(const CachedVideo& entry);
// The index text: pretty, two spaces a level; "{}" when empty. Fails with
// the writer's message (a path that is not valid text, for instance).
std::expected<std::string, std::string> serialize_cache_index(const CachedVideoMap& entries);
// Reads the index strictly: a key twice inside an entry, a missing required
// key, an unknown status or a value of the wrong type makes the whole index
// unreadable; of two equal cache keys the later wins.
std::expected<CachedVideoMap, std::string> parse_cache_index(std::string_view text);

// --- the operations

// A key of 1 to 32 characters: the ASCII letters, digits, "-" and "_" of the
// id, in order, the rest skipped; none when nothing is kept.
std::optional<std::string> cache_key_for_video(std::string_view video_id);

// Creates the folder, reads and filters the index and removes stray files.
// Never fails: what cannot be read is logged and left out.
VideoCache load_video_cache(const std::filesystem::path& folder, std::uint64_t size_cap = kVideoCacheSizeCap);

// Hands the index text to the debounced JSON writer.
void save_cache_index(const VideoCache& cache);

// Registers a downloading entry under the id's key, replacing what was there
// (its file is left alone), and answers the path to download to:
// "<key>_<title as a file name>.mp4" in the cache folder. Failures, in this
// order, without detail: E_VIDEO_DURATION_NEG, E_VIDEO_TITLE_EMPTY,
// E_VIDEO_ID_INVALID, E_PATH_FORBIDDEN.
Result<std::filesystem::path> begin_download(VideoCache& cache, std::string_view video_id, VideoMetadata metadata);

// The entry becomes downloading with that progress, whatever it was; not
// saved. Nothing happens without an entry.
void set_download_progress(VideoCache& cache, std::string_view video_id, double percent);

// The entry becomes cached with the size; the index is written at once and
// through the debounced writer; over the cap, entries are evicted down to
// 80 % of it.
void mark_complete(VideoCache& cache, std::string_view video_id, std::uint64_t size);

// The entry becomes failed with the text and its file is deleted.
void mark_failed(VideoCache& cache, std::string_view video_id, std::string_view error);

// Removes the entry and its file.
void remove_cached_video(VideoCache& cache, std::string_view video_id);

CacheStats cache_stats(const VideoCache& cache);

// Removes cached entries, the least recently used first, until the total is
// at or below `target`; answers the bytes their entries held.
std::uint64_t evict_to_target(VideoCache& cache, std::uint64_t target);

// "N KB" below 1 MiB (rounded up), "N MB" from there (rounded down).
std::string format_size_text(std::uint64_t bytes);

// Whether `path` names a file directly inside `folder` (compared component
// by component after removing "." and ".." lexically).
bool inside_cache_folder(const std::filesystem::path& folder, const std::filesystem::path& path);

}  // namespace calyvane
