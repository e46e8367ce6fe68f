/*
 * Keeps a folder of finished video files and a JSON index of them in step. load_video_cache reads
 * the index, drops entries it cannot use and then deletes stray files; later an entry goes from
 * begin_download through set_download_progress to mark_complete or mark_failed. These operations
 * share one VideoCache, find entries by the key cache_key_for_video derives, and turn the map into
 * text with serialize_cache_index before it goes to disk. The index is accepted or rejected as a
 * whole when parsed. When a completion lifts the total above the cap, the least recently used
 * files are evicted.
 */
#include "services/video_cache/video_cache.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/file_name.hpp"
#include "core/json_read.hpp"
#include "core/utf8.hpp"
#include "logging/log.hpp"
#include "platform/files.hpp"
#include "services/json_writer.hpp"

namespace calyvane {

namespace fs = std::filesystem;
using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

namespace {

constexpr std::string_view kVideoCacheLog = "VIDEO_CACHE";
// The few records that carry the module's own path as their target.
constexpr std::string_view kModuleTarget = "calyvane_lib::services::video_cache";
constexpr std::size_t kMaxKeyLength = 32;
constexpr std::uint64_t kMiB = 1024 * 1024;

// A clock set before 1970 gives a negative count, which would wrap to a huge unsigned number and
// make an entry look like the most recently used one. It is reported as 0 instead.
std::uint64_t now_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
}

// JSON has no notation for NaN or infinity, so null stands in for them.
json finite_or_null(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

// The state without data becomes a bare string, the others an object whose single key names the
// state, for example {"downloading": {"progress": 40.0}}. read_status expects the same shapes, so
// the two must change together.
ordered_json status_json(const CacheStatus& status) {
  return std::visit(
      [](const auto& s) -> ordered_json {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, CacheNotCached>) {
          return "notCached";
        } else if constexpr (std::is_same_v<S, CacheDownloading>) {
          return {{"downloading", ordered_json{{"progress", finite_or_null(s.progress)}}}};
        } else if constexpr (std::is_same_v<S, CacheCached>) {
          return {{"cached", ordered_json{{"path", s.path}, {"size", s.size}}}};
        } else {
          // CacheFailed is the one alternative left here. A new alternative without its own branch
          // would land here too and fail to compile unless it had an error member.
          return {{"failed", ordered_json{{"error", s.error}}}};
        }
      },
      status);
}

ordered_json optional_text(const std::optional<std::string>& v) { return v ? ordered_json(*v) : ordered_json(nullptr); }

// --- reading

std::expected<VideoMetadata, std::string> read_metadata(const json& v) {
  VideoMetadata m;
  // The table binds JSON keys to members of m, which read_record fills in place. The optional
  // members go without the flag that title, duration and url carry.
  const json_read::Field fields[] = {
      json_read::field("title", m.title, true),         json_read::field("duration", m.duration, true),
      json_read::field("thumbnail", m.thumbnail),       json_read::field("channel", m.channel),
      json_read::field("resolution", m.resolution),     json_read::field("url", m.url, true),
  };
  if (auto r = json_read::read_record(v, "VideoMetadata", fields); !r) return std::unexpected(r.error());
  return m;
}

// Accepts the two shapes status_json writes, a string or an object with one key, and answers an
// error text for the rest. That error travels up through read_cached_video and rejects the whole
// index.
std::expected<CacheStatus, std::string> read_status(const json& v) {
  static constexpr std::string_view kVariants = "`notCached`, `downloading`, `cached`, `failed`";
  if (v.is_string()) {
    const auto name = v.get<std::string>();
    if (name == "notCached") return CacheNotCached{};
    // These names are known but need data, so as bare strings they get a different message from a
    // name that is not a state at all.
    if (name == "downloading" || name == "cached" || name == "failed") {
      return std::unexpected(fmt::format("invalid type: unit variant, expected struct variant CacheStatus::{}", name));
    }
    return std::unexpected(fmt::format("unknown variant `{}`, expected one of {}", name, kVariants));
  }
  // Exactly one key is required because the key itself selects the state; with two, as in
  // {"cached": ..., "failed": ...}, the choice would be ambiguous. The check also makes the
  // begin() calls below valid.
  if (!v.is_object() || v.size() != 1) return std::unexpected(json_read::invalid_type(v, "enum CacheStatus"));
  const std::string& name = v.begin().key();
  const json& body = v.begin().value();
  if (name == "notCached") {
    // The object form {"notCached": null} is accepted as well, although status_json writes the
    // plain string.
    if (!body.is_null()) return std::unexpected(json_read::invalid_type(body, "unit variant"));
    return CacheNotCached{};
  }
  if (name == "downloading") {
    CacheDownloading d;
    const json_read::Field fields[] = {json_read::field("progress", d.progress, true)};
    if (auto r = json_read::read_record(body, "CacheStatus::downloading", fields); !r) return std::unexpected(r.error());
    return d;
  }
  if (name == "cached") {
    CacheCached c;
    const json_read::Field fields[] = {json_read::field("path", c.path, true), json_read::field("size", c.size, true)};
    if (auto r = json_read::read_record(body, "CacheStatus::cached", fields); !r) return std::unexpected(r.error());
    return c;
  }
  if (name == "failed") {
    CacheFailed f;
    const json_read::Field fields[] = {json_read::field("error", f.error, true)};
    if (auto r = json_read::read_record(body, "CacheStatus::failed", fields); !r) return std::unexpected(r.error());
    return f;
  }
  return std::unexpected(fmt::format("unknown variant `{}`, expected one of {}", name, kVariants));
}

// Works in two stages: the outer record is read first with metadata and status kept as raw JSON,
// then each of these goes to its own reader. A fault in the outer keys is therefore reported
// before one inside the nested values.
std::expected<CachedVideo, std::string> read_cached_video(const json& v) {
  CachedVideo e;
  json metadata;
  json status;
  std::optional<std::string> file_path;
  const json_read::Field fields[] = {
      json_read::field("videoId", e.video_id, true),       json_read::field("metadata", metadata, true),
      json_read::field("status", status, true),            json_read::field("filePath", file_path),
      json_read::field("fileSize", e.file_size, true),     json_read::field("createdAt", e.created_at, true),
      json_read::field("lastAccessed", e.last_accessed, true), json_read::field("accessCount", e.access_count, true),
  };
  if (auto r = json_read::read_record(v, "CachedVideo", fields); !r) return std::unexpected(r.error());
  auto m = read_metadata(metadata);
  if (!m) return std::unexpected(m.error());
  e.metadata = std::move(*m);
  auto s = read_status(status);
  if (!s) return std::unexpected(s.error());
  e.status = std::move(*s);
  if (file_path) e.file_path = fs::path(*file_path);
  return e;
}

// The path's components with "." removed and ".." applied, no trailing
// empty component.
std::vector<fs::path> components(const fs::path& p) {
  std::vector<fs::path> out;
  for (const auto& c : p.lexically_normal()) {
    if (!c.empty()) out.push_back(c);
  }
  return out;
}

bool is_partial_download(const fs::path& p) {
  // The extension alone decides, compared without regard to ASCII case: "a.mp4.PART" gives
  // ".PART", then "part", and counts as a leftover. A file named just ".tmp" has no extension by
  // the rules of std::filesystem and does not count.
  std::string ext = p.extension().string();
  if (ext.empty()) return false;
  ext.erase(0, 1);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext == "tmp" || ext == "part" || ext == "ytdl" || ext == "temp";
}

// Looks at decoded characters rather than bytes, so white space outside ASCII is recognised too.
// An empty title has nothing to reject and counts as blank.
bool title_is_blank(std::string_view title) {
  for (char32_t c : utf8::decode_lossy(title)) {
    if (!utf8::is_white_space(c)) return false;
  }
  return true;
}

// Deletes the files of the folder that no entry uses: every stray file, or,
// when no entry names a file at all (the index was lost), only the leftovers
// of interrupted downloads, since the finished files may still be wanted.
void cleanup_orphaned(const VideoCache& cache) {
  std::vector<fs::path> referenced;
  for (const auto& [key, e] : cache.entries) {
    // Only cached entries protect their file. A failed entry may still carry a file_path, but what
    // lies there is treated as a stray.
    if (std::holds_alternative<CacheCached>(e.status) && e.file_path) referenced.push_back(*e.file_path);
  }

  std::error_code ec;
  fs::directory_iterator listing(cache.folder, ec);
  // If the folder cannot be listed, nothing is deleted.
  if (ec) return;
  struct Found {
    fs::path path;
    std::uint64_t size;
  };
  // The listing is collected before anything is removed, because the choice of what to keep needs
  // the count of finished files, and deleting while iterating would leave it unspecified whether
  // the iterator still reports the removed names.
  std::vector<Found> files;
  for (auto it = listing; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec) || type_ec) continue;
    std::error_code size_ec;
    const auto size = it->file_size(size_ec);
    // An unreadable size counts as 0. That affects just the freed total in the log, not whether
    // the file is deleted.
    files.push_back({it->path(), size_ec ? 0 : size});
  }

  bool keep_finished = false;
  if (referenced.empty()) {
    std::size_t finished = 0;
    for (const auto& f : files) {
      if (f.path.filename() != kVideoCacheIndexName && !is_partial_download(f.path)) ++finished;
    }
    if (finished > 0) {
      log::warnf(kVideoCacheLog,
                 "Индекс кэша пуст, но на диске {} готовых файлов — сохраняем их, удаляем только обрывки загрузок "
                 "(индекс потерян или повреждён)",
                 finished);
      keep_finished = true;
    }
  }

  std::uint64_t freed = 0;
  for (const auto& f : files) {
    // The index is not named by an entry, so without this test it would be deleted as a stray.
    if (f.path.filename() == kVideoCacheIndexName) continue;
    // Paths are compared as spelled, without normalising. The iterator yields cache.folder / name,
    // the form begin_download stores, and a referenced path has to keep that form to protect its
    // file.
    if (std::find(referenced.begin(), referenced.end(), f.path) != referenced.end()) continue;
    if (keep_finished && !is_partial_download(f.path)) continue;
    std::error_code rm;
    fs::remove(f.path, rm);
    // A file that cannot be removed is logged and left out of the freed total, and the loop goes
    // on with the rest.
    if (rm) {
      log::warnf(kVideoCacheLog, "cleanup_orphaned: не удалить {}: {}", f.path.string(), rm.message());
    } else {
      freed += f.size;
    }
  }
  if (freed > 0) log::infof(kVideoCacheLog, "Удалены осиротевшие файлы кэша: {} МБ", freed / kMiB);
}

// Takes the raw id, not the key, so callers need not clean it first; ids that reduce to the same
// key, such as "ab!c" and "abc", reach the same entry. Null means no usable key or no entry. The
// pointer stays valid until that entry is erased, even if the map grows.
CachedVideo* entry_of(VideoCache& cache, std::string_view video_id) {
  auto key = cache_key_for_video(video_id);
  if (!key) return nullptr;
  auto it = cache.entries.find(*key);
  return it == cache.entries.end() ? nullptr : &it->second;
}

}  // namespace

// --- the index form

ordered_json cached_video_json(const CachedVideo& e) {
  // ordered_json keeps insertion order, so the order of the assignments below is the order of the
  // keys in the file.
  ordered_json metadata = ordered_json::object();
  metadata["title"] = e.metadata.title;
  metadata["duration"] = finite_or_null(e.metadata.duration);
  metadata["thumbnail"] = optional_text(e.metadata.thumbnail);
  metadata["channel"] = optional_text(e.metadata.channel);
  metadata["resolution"] = optional_text(e.metadata.resolution);
  metadata["url"] = e.metadata.url;

  ordered_json out = ordered_json::object();
  out["videoId"] = e.video_id;
  out["metadata"] = std::move(metadata);
  out["status"] = status_json(e.status);
  // The path is written as its raw bytes, without lossy repair, so a name that is not valid UTF-8
  // makes the strict dump in serialize_cache_index fail.
  out["filePath"] = e.file_path ? ordered_json(e.file_path->string()) : ordered_json(nullptr);
  out["fileSize"] = e.file_size;
  out["createdAt"] = e.created_at;
  out["lastAccessed"] = e.last_accessed;
  out["accessCount"] = e.access_count;
  return out;
}

std::expected<std::string, std::string> serialize_cache_index(const CachedVideoMap& entries) {
  ordered_json out = ordered_json::object();
  for (const auto& [key, e] : entries) out[key] = cached_video_json(e);
  try {
    // Strict: a path that is not valid text could not be opened again.
    return out.dump(2, ' ', false, ordered_json::error_handler_t::strict);
  } catch (const std::exception& e) {
    // dump throws on invalid UTF-8, and one such entry costs the text of the whole map. The
    // callers then skip the write, which leaves the earlier index file in place.
    return std::unexpected(std::string(e.what()));
  }
}

std::expected<CachedVideoMap, std::string> parse_cache_index(std::string_view text) {
  // The stock parser keeps the last of two equal keys: right for the cache
  // keys of the top level, refused inside an entry.
  auto parsed = json_read::parse_refusing_duplicate_keys(text, 2);
  if (!parsed) return std::unexpected(parsed.error());
  const json& root = *parsed;
  if (!root.is_object()) return std::unexpected(json_read::invalid_type(root, "a map"));
  CachedVideoMap out;
  for (const auto& [key, value] : root.items()) {
    auto entry = read_cached_video(value);
    // The first bad entry ends the parse, and its key goes in front of the message so the log
    // shows where the index broke.
    if (!entry) return std::unexpected(fmt::format("entry {}: {}", key, entry.error()));
    out.insert_or_assign(key, std::move(*entry));
  }
  return out;
}

// --- the operations

std::optional<std::string> cache_key_for_video(std::string_view video_id) {
  // Skipped characters do not count towards the limit: "a b/c-1" gives "abc-1", and reading stops
  // once 32 characters are kept. The result holds no separator and no dot, so it can go into a
  // file name as it is. Running it over a finished key gives the same key, which eviction relies
  // on.
  std::string key;
  for (char c : video_id) {
    if (key.size() == kMaxKeyLength) break;
    // The bytes of a multi-byte character are negative where char is signed; as unsigned values
    // they are 128 or more and fall outside the ranges tested.
    const auto u = static_cast<unsigned char>(c);
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || c == '-' || c == '_') key += c;
  }
  if (key.empty()) return std::nullopt;
  return key;
}

// Works on the text of the paths and does not touch the disk, so links are not resolved. With the
// folder "/c/v", "/c/v/a.mp4" passes with one component more, "/c/v/../a.mp4" shrinks to
// "/c/a.mp4" and fails, and "/c/v/s/a.mp4" is one level too deep. An empty folder contains
// nothing.
bool inside_cache_folder(const fs::path& folder, const fs::path& path) {
  const auto base = components(folder);
  const auto full = components(path);
  if (base.empty() || full.size() != base.size() + 1) return false;
  if (!std::equal(base.begin(), base.end(), full.begin())) return false;
  const auto& name = full.back();
  // Leading ".." components of a relative path survive normalising: with the folder "..", the path
  // "../.." has the right length and prefix, and only this test refuses it.
  return name != "." && name != "..";
}

VideoCache load_video_cache(const fs::path& folder, std::uint64_t size_cap) {
  VideoCache cache;
  cache.folder = folder;
  cache.index_path = folder / kVideoCacheIndexName;
  cache.size_cap = size_cap;

  std::error_code ec;
  fs::create_directories(folder, ec);
  // A folder that cannot be created does not stop the load, which still returns a cache, though
  // possibly an empty one.
  if (ec) log::error(kModuleTarget, "Ошибка создания директории кэша", {{"error", ec.message()}});

  std::optional<std::string> text;
  if (auto read = platform::read_whole_file(cache.index_path)) {
    if (utf8::is_valid(*read)) {
      text = std::move(*read);
    } else {
      log::warnf(kVideoCacheLog, "Индекс кэша не прочитан {}: {} — записи не загружены", cache.index_path.string(),
                 "stream did not contain valid UTF-8");
    }
  } else if (read.error() != std::errc::no_such_file_or_directory) {
    log::warnf(kVideoCacheLog, "Индекс кэша не прочитан {}: {} — записи не загружены", cache.index_path.string(),
               read.error().message());
  }

  if (text) {
    if (auto parsed = parse_cache_index(*text)) {
      for (auto& [key, e] : *parsed) {
        if (std::holds_alternative<CacheDownloading>(e.status)) continue;  // the last run did not finish it
        // An index edited by hand (or by anything else) must never make the
        // cache delete files of other folders: such entries are forgotten,
        // their files left where they are.
        if (e.file_path && !inside_cache_folder(folder, *e.file_path)) continue;
        if (std::holds_alternative<CacheCached>(e.status)) {
          std::error_code exists_ec;
          // A cached entry stands for a playable file, so it is dropped when its file is gone or
          // when the check itself fails.
          if (!e.file_path || !fs::exists(*e.file_path, exists_ec) || exists_ec) continue;
        }
        cache.entries.insert_or_assign(key, std::move(e));
      }
    } else {
      log::warnf(kVideoCacheLog, "Индекс кэша повреждён ({}): {} — записи не загружены", cache.index_path.string(),
                 parsed.error());
    }
  }

  // This has to come after the filtering, since the surviving entries decide which files are kept.
  // If the index could not be read the map is empty, and cleanup then spares finished files.
  cleanup_orphaned(cache);
  return cache;
}

void save_cache_index(const VideoCache& cache) {
  auto text = serialize_cache_index(cache.entries);
  if (!text) {
    log::error(kModuleTarget, "Ошибка сериализации индекса кэша", {{"error", text.error()}});
    // Nothing is queued on failure, so the index on disk keeps its last good contents.
    return;
  }
  enqueue_json_write(cache.index_path, std::move(*text));
}

Result<fs::path> begin_download(VideoCache& cache, std::string_view video_id, VideoMetadata metadata) {
  // NaN compares false and passes here, to become 0 further down; negative infinity is refused.
  if (metadata.duration < 0) return fail_coded("E_VIDEO_DURATION_NEG", "");
  if (title_is_blank(metadata.title)) return fail_coded("E_VIDEO_TITLE_EMPTY", "");
  auto key = cache_key_for_video(video_id);
  if (!key) return fail_coded("E_VIDEO_ID_INVALID", "");
  // The key in front keeps two videos with the same title from sharing a file.
  const fs::path path = cache.folder / fmt::format("{}_{}.mp4", *key, sanitize_filename(metadata.title));
  if (!inside_cache_folder(cache.folder, path)) {
    log::warn(kModuleTarget, "Path traversal attempt blocked", {{"path", path.string()}});
    return fail_coded("E_PATH_FORBIDDEN", "");
  }
  // A duration that is not a number would be written as null and make the
  // whole index unreadable at the next start.
  if (!std::isfinite(metadata.duration)) metadata.duration = 0;

  const auto now = now_seconds();
  CachedVideo entry;
  // The entry stores the cleaned key rather than the id it was given, so video_id matches the map
  // key.
  entry.video_id = *key;
  entry.metadata = std::move(metadata);
  entry.status = CacheDownloading{0};
  entry.file_path = path;
  entry.created_at = now;
  entry.last_accessed = now;
  cache.entries.insert_or_assign(*key, std::move(entry));
  // Saved while still downloading. Should the program end before completion, the next load drops
  // this entry because of that status.
  save_cache_index(cache);
  return path;
}

void set_download_progress(VideoCache& cache, std::string_view video_id, double percent) {
  auto* e = entry_of(cache, video_id);
  if (!e) return;
  // std::clamp would let NaN through, so it is tested first. For example 104.2 becomes 100, -3
  // becomes 0, and NaN or infinity becomes 0.
  e->status = CacheDownloading{std::isfinite(percent) ? std::clamp(percent, 0.0, 100.0) : 0.0};
}

void mark_complete(VideoCache& cache, std::string_view video_id, std::uint64_t size) {
  if (auto* e = entry_of(cache, video_id); e && e->file_path) {
    // The size goes into both the status and file_size: cache_stats adds up the first, eviction
    // subtracts the second, and its arithmetic depends on their being equal. Only the path kept in
    // the status is made valid text; file_path stays exact for file access.
    e->status = CacheCached{utf8::make_lossy(e->file_path->string()), size};
    e->file_size = size;
    e->last_accessed = now_seconds();
  }

  // A completion is the one change worth having on disk at once; the
  // debounced copy keeps a write the writer still holds from landing later
  // with older contents.
  if (auto text = serialize_cache_index(cache.entries)) {
    // The immediate write must come first, because the queued one moves the text away.
    write_json_atomically(cache.index_path, *text);
    enqueue_json_write(cache.index_path, std::move(*text));
  } else {
    log::errorf(kVideoCacheLog, "mark_complete: index serialization failed: {}", text.error());
  }

  // Taken after the status change, so the total includes the file that has just finished.
  const auto stats = cache_stats(cache);
  if (stats.total_size > cache.size_cap) {
    // Going below the cap leaves room, so that the next completions need not evict again: a cap of
    // 10 GiB gives a target of 8 GiB.
    const auto target = static_cast<std::uint64_t>(std::floor(static_cast<double>(cache.size_cap) * 0.8));
    const auto freed = evict_to_target(cache, target);
    if (freed > 0) log::info(kModuleTarget, "Кэш очищен", {{"freed_mb", freed / kMiB}});
  }
}

void mark_failed(VideoCache& cache, std::string_view video_id, std::string_view error) {
  if (auto* e = entry_of(cache, video_id)) {
    e->status = CacheFailed{std::string(error)};
    if (e->file_path) {
      std::error_code ec;
      // fs::remove answers false without an error when the file was not there. That case is turned
      // into an error code so that it is logged like the others.
      if (!fs::remove(*e->file_path, ec) && !ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
      if (ec) log::warnf(kVideoCacheLog, "Не удалось удалить частичный файл {}: {}", e->file_path->string(), ec.message());
    }
  }
  save_cache_index(cache);
}

void remove_cached_video(VideoCache& cache, std::string_view video_id) {
  auto key = cache_key_for_video(video_id);
  if (!key) return;
  // Extracting takes the entry out of the map but keeps it alive in node, so its path can still be
  // used for the deletion. If deleting fails, the entry is gone all the same and the index is
  // saved without it.
  auto node = cache.entries.extract(*key);
  if (node.empty()) return;
  if (const auto& path = node.mapped().file_path) {
    std::error_code ec;
    if (!fs::remove(*path, ec) && !ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    if (ec) log::warnf(kVideoCacheLog, "Удаление из кэша: файл не удалён {}: {}", path->string(), ec.message());
  }
  save_cache_index(cache);
}

// Sums the recorded sizes without looking at the disk. Entries that are notCached count in entries
// alone, so the three state counters can add up to less than that.
CacheStats cache_stats(const VideoCache& cache) {
  CacheStats s;
  s.folder = utf8::make_lossy(cache.folder.string());
  s.entries = cache.entries.size();
  s.size_cap = cache.size_cap;
  for (const auto& [key, e] : cache.entries) {
    if (const auto* c = std::get_if<CacheCached>(&e.status)) {
      ++s.cached;
      s.total_size += c->size;
    } else if (std::holds_alternative<CacheDownloading>(e.status)) {
      ++s.downloading;
    } else if (std::holds_alternative<CacheFailed>(e.status)) {
      ++s.failed;
    }
  }
  return s;
}

// With a target of 50 and sizes 30, 40 and 20 from oldest to newest, the total 90 falls to 60 and
// then to 20; the loop stops there and answers 70. Downloading and failed entries are not
// candidates.
std::uint64_t evict_to_target(VideoCache& cache, std::uint64_t target) {
  const auto stats = cache_stats(cache);
  if (stats.total_size <= target) return 0;

  std::vector<const CachedVideo*> cached;
  for (const auto& [key, e] : cache.entries) {
    if (std::holds_alternative<CacheCached>(e.status)) cached.push_back(&e);
  }
  std::stable_sort(cached.begin(), cached.end(),
                   [](const CachedVideo* a, const CachedVideo* b) { return a->last_accessed < b->last_accessed; });

  std::uint64_t remaining = stats.total_size;
  std::uint64_t freed = 0;
  // Ids are copied first and removed afterwards, because each removal destroys an entry that
  // cached still points to.
  std::vector<std::string> doomed;
  for (const auto* e : cached) {
    if (remaining <= target) break;
    doomed.push_back(e->video_id);
    // An index read from disk may hold a file_size larger than the rest of the total; the minimum
    // keeps the unsigned subtraction from wrapping.
    remaining -= std::min(remaining, e->file_size);
    freed += e->file_size;
  }
  for (const auto& id : doomed) remove_cached_video(cache, id);
  return freed;
}

std::string format_size_text(std::uint64_t bytes) {
  // Rounding up keeps a small file from showing as nothing: 1 byte gives "1 KB" and 1025 bytes
  // give "2 KB". Just below 1 MiB the result is "1024 KB".
  if (bytes < kMiB) return fmt::format("{} KB", bytes / 1024 + (bytes % 1024 != 0 ? 1 : 0));
  return fmt::format("{} MB", bytes / kMiB);
}

}  // namespace calyvane
