/*
 * Exercises the on-disk video cache: its pure helpers (keys, size texts, index JSON), the load
 * that reconciles the index with the folder, and the operations on entries from the start of a
 * download to eviction. The load and entry tests build a CacheDir, seed files or entries, call the
 * cache and then compare the entries in memory with the files on disk and with cache_index.json.
 * Index writes can wait in a delayed writer, so a test must flush it before it reads the index.
 * Log messages are part of the checked behaviour, so a LogCapture has to exist before the call
 * whose messages it should hold.
 */
#include "services/video_cache/video_cache.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>

#include "services/json_writer.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace calyvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::LogCapture;
using testing::read_text;
using testing::write_text;
using Level = log::Level;

// Messages are filtered by target. Load and file deletion warnings arrive under this one, while
// the blocked-path warning and the eviction event carry the module path on the next line.
constexpr std::string_view kTarget = "VIDEO_CACHE";
constexpr std::string_view kModuleTarget = "calyvane_lib::services::video_cache";

// A cache folder in a temporary folder; pending index writes land before the
// folder goes.
struct CacheDir {
  // Declared before folder, whose initializer reads it. Members are destroyed after the destructor
  // body has run, so the flush there still finds this directory in place.
  testing::TempDir dir;
  fs::path folder = dir.path() / "cache" / "video_cache";
  ~CacheDir() { flush_json_writes(5s); }

  // Creates the folder on demand, so a test can place files before the first load. The default
  // content is 5 bytes long and has no link to the sizes recorded in entries.
  fs::path file(std::string_view name, std::string_view bytes = "video") const {
    fs::create_directories(folder);
    write_text(folder / name, bytes);
    return folder / name;
  }
  // Flushes first, because a write still waiting in the delayed writer would leave an outdated or
  // missing index on disk.
  std::string index_on_disk() const {
    flush_json_writes(5s);
    return read_text(folder / "cache_index.json");
  }
};

// The channel is left unset so that the index form has an absent value to show. The expected JSON
// text in the model test repeats these defaults, so change both together.
VideoMetadata metadata(std::string title = "Rain on glass", double duration = 42.5) {
  return VideoMetadata{std::move(title), duration, "https://i.ytimg.test/t.jpg", std::nullopt, "1280x720",
                       "https://www.youtube.com/watch?v=Cv7x0Q2aB9k"};
}

// Builds a finished entry as the index would hold it. The id is the file stem up to the first
// underscore, so "keep_a.mp4" gives "keep"; without an underscore the whole stem is used. The size
// is recorded as given and not compared with the file, which lets tests claim thousands of bytes
// for tiny files.
CachedVideo cached(const fs::path& file, std::uint64_t size, std::uint64_t last_accessed) {
  CachedVideo e;
  e.video_id = file.stem().string().substr(0, file.stem().string().find('_'));
  e.metadata = metadata();
  e.status = CacheCached{file.string(), size};
  e.file_path = file;
  e.file_size = size;
  e.created_at = last_accessed;
  e.last_accessed = last_accessed;
  return e;
}

TEST(VideoCacheModel, CacheKeysKeepTheSafeAsciiCharactersUpToThirtyTwo) {
  // Characters outside the kept set are dropped, not replaced: "a.b/c" becomes "abc", so different
  // ids can share one key. A path such as "../../etc/passwd" loses its dots and slashes and cannot
  // leave the folder. When nothing is left there is no key, but one kept character is enough, as
  // "ви_део-1" gives "_-1".
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"yout-Cv7x0Q2aB9k", "yout-Cv7x0Q2aB9k"},
      {"a.b/c", "abc"},
      {std::string(40, 'k'), std::string(32, 'k')},
      {"../../etc/passwd", "etcpasswd"},
      {"видео", std::nullopt},
      {"", std::nullopt},
      {"ви_део-1", "_-1"},
  };
  for (const auto& [id, key] : cases) EXPECT_EQ(cache_key_for_video(id), key) << id;
}

TEST(VideoCacheModel, SizeTextsRoundKilobytesUpAndMegabytesDown) {
  // The unit changes at exactly 1048576 bytes. One byte less rounds up to "1024 KB" and not to "1
  // MB", while 5767168 bytes, which is 5.5 MiB, rounds down to "5 MB".
  const std::pair<std::uint64_t, std::string> cases[] = {
      {0, "0 KB"}, {1, "1 KB"}, {1023, "1 KB"}, {1048575, "1024 KB"}, {1048576, "1 MB"}, {5767168, "5 MB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(format_size_text(bytes), text) << bytes;
}

TEST(VideoCacheModel, IndexFormHasTheFixedKeysAndStatusFormsAndReadsBack) {
  CachedVideo e;
  e.video_id = "yout-abc";
  e.metadata = metadata();
  e.status = CacheCached{"/c/yout-abc_Rain.mp4", 7};
  e.file_path = fs::path("/c/yout-abc_Rain.mp4");
  e.file_size = 7;
  e.created_at = 100;
  e.last_accessed = 200;
  e.access_count = 3;
  auto text = serialize_cache_index({{"yout-abc", e}});
  ASSERT_TRUE(text.has_value());
  // Compared byte for byte, so key order, two-space indentation and the null for the absent
  // channel are all fixed. Adding or reordering a field breaks this text.
  EXPECT_EQ(*text, R"({
  "yout-abc": {
    "videoId": "yout-abc",
    "metadata": {
      "title": "Rain on glass",
      "duration": 42.5,
      "thumbnail": "https://i.ytimg.test/t.jpg",
      "channel": null,
      "resolution": "1280x720",
      "url": "https://www.youtube.com/watch?v=Cv7x0Q2aB9k"
    },
    "status": {
      "cached": {
        "path": "/c/yout-abc_Rain.mp4",
        "size": 7
      }
    },
    "filePath": "/c/yout-abc_Rain.mp4",
    "fileSize": 7,
    "createdAt": 100,
    "lastAccessed": 200,
    "accessCount": 3
  }
})");
  EXPECT_EQ(serialize_cache_index({}).value(), "{}");

  // Every status reads back as written.
  CachedVideoMap all;
  const CacheStatus statuses[] = {CacheNotCached{}, CacheDownloading{12.5}, CacheCached{"/c/x.mp4", 9},
                                  CacheFailed{"[E_OUTPUT_EMPTY]"}};
  int n = 0;
  // One copy per status form goes into a single map under the keys k0 to k3, so one round trip
  // covers them together.
  for (const auto& s : statuses) {
    auto copy = e;
    copy.video_id = "k" + std::to_string(n);
    copy.status = s;
    // The first copy also drops its path, which shows that an absent file path survives the round
    // trip.
    if (n == 0) copy.file_path.reset();
    all.emplace(copy.video_id, copy);
    ++n;
  }
  auto round = parse_cache_index(serialize_cache_index(all).value());
  ASSERT_TRUE(round.has_value()) << round.error();
  EXPECT_EQ(*round, all);

  // What cannot be a number is written as null (and would not read back).
  e.metadata.duration = std::numeric_limits<double>::quiet_NaN();
  e.status = CacheDownloading{std::numeric_limits<double>::infinity()};
  auto nulls = serialize_cache_index({{"k", e}}).value();
  EXPECT_NE(nulls.find(R"("duration": null)"), std::string::npos);
  EXPECT_NE(nulls.find(R"("progress": null)"), std::string::npos);
}

TEST(VideoCacheModel, IndexReadingIsStrictInsideEntriesAndTheLaterCacheKeyWins) {
  // Leaves out accessCount on purpose: the entry helper appends it by default, and a case can
  // omit, repeat or spoil it through the last argument. The optional metadata and filePath are
  // absent here too.
  const std::string entry_tail =
      R"("metadata": {"title": "t", "duration": 1, "url": "u"}, "fileSize": 0, "createdAt": 1, "lastAccessed": 1)";
  auto entry = [&](std::string id, std::string status, std::string extra = R"(, "accessCount": 0)") {
    return "{\"videoId\": \"" + id + "\", \"status\": " + status + ", " + entry_tail + extra + "}";
  };
  // One bad entry makes the whole text unreadable; the parser does not skip it and keep the rest.
  // The first and last rows break the document itself, by a root that is no object and by text
  // after the closing brace.
  const std::string bad[] = {
      "[]",
      "{\"k\": " + entry("k", "\"notCached\"", "") + "}",                              // no accessCount
      "{\"k\": " + entry("k", "\"notCached\"", R"(, "accessCount": 0, "fileSize": 1)") + "}",  // a key twice
      "{\"k\": " + entry("k", "\"paused\"") + "}",                                       // unknown status
      "{\"k\": " + entry("k", R"({"cached": {"path": "/x"}})") + "}",                    // a field missing
      "{\"k\": " + entry("k", R"({"failed": {"error": 5}})") + "}",                      // a wrong type
      "{\"k\": " + entry("k", "\"notCached\"", R"(, "accessCount": -1)") + "}",
      "{} trailing",
  };
  for (const auto& text : bad) EXPECT_FALSE(parse_cache_index(text).has_value()) << text;

  // Optional keys may be absent, unknown keys are ignored, and of two equal
  // cache keys the later entry wins.
  auto twice = parse_cache_index("{\"k\": " + entry("first", "\"notCached\"") + ", \"k\": " +
                                 entry("second", R"({"downloading": {"progress": 5}})", R"(, "accessCount": 0, "x": 1)") +
                                 "}");
  ASSERT_TRUE(twice.has_value()) << twice.error();
  ASSERT_EQ(twice->size(), 1u);
  const auto& e = twice->at("k");
  // The map key is "k" while the videoId is "second", so the parser does not require the two to
  // agree.
  EXPECT_EQ(e.video_id, "second");
  // The index holds the integer 5, which reads into the floating-point progress.
  EXPECT_EQ(e.status, CacheStatus(CacheDownloading{5}));
  EXPECT_FALSE(e.file_path.has_value());
  EXPECT_FALSE(e.metadata.thumbnail.has_value());
}

TEST(VideoCacheLoad, MissingIndexLoadsEmptyWithoutAWordAndCreatesTheFolder) {
  CacheDir d;
  LogCapture logs;
  auto cache = load_video_cache(d.folder);
  EXPECT_TRUE(cache.entries.empty());
  EXPECT_TRUE(fs::is_directory(d.folder));
  EXPECT_EQ(cache.index_path, d.folder / "cache_index.json");
  // The cap used when the caller passes none: 10 × 1024 × 1024 × 1024 bytes, or 10 GiB.
  EXPECT_EQ(cache.size_cap, 10737418240ull);
  EXPECT_TRUE(logs.events().empty());
}

TEST(VideoCacheLoad, WithoutAUsableIndexFinishedFilesStayAndPartialDownloadsGo) {
  // One unusable index and the start of the first warning it should cause. An empty head skips
  // that check: the last index is well formed and lists just a failed download, so no read error
  // is expected from it.
  struct Case {
    std::string name;
    std::string index;
    std::string warning_head;
  };
  const Case cases[] = {
      {"damaged", "[1, 2]", "Индекс кэша повреждён ("},
      {"missing accessCount",
       R"({"k": {"videoId": "k", "metadata": {"title": "t", "duration": 1, "url": "u"}, "status": "notCached",
                 "fileSize": 0, "createdAt": 1, "lastAccessed": 1}})",
       "Индекс кэша повреждён ("},
      {"not UTF-8", "{\"k\xff\": 1}", "Индекс кэша не прочитан "},
      {"failed entries only",
       R"({"k": {"videoId": "k", "metadata": {"title": "t", "duration": 1, "url": "u"},
                 "status": {"failed": {"error": "x"}}, "fileSize": 0, "createdAt": 1, "lastAccessed": 1,
                 "accessCount": 0}})",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CacheDir d;
    d.file("cache_index.json", c.index);
    // One finished file, two leftovers of downloads and a subfolder. The mixed case in ".MP4.Ytdl"
    // checks that the suffix is matched without regard to case.
    d.file("a_x.mp4");
    d.file("b_y.mp4.part");
    d.file("c_z.MP4.Ytdl");
    fs::create_directories(d.folder / "sub");
    LogCapture logs;
    auto cache = load_video_cache(d.folder);
    auto warnings = logs.messages(Level::Warn, kTarget);
    if (!c.warning_head.empty()) {
      ASSERT_FALSE(warnings.empty());
      EXPECT_TRUE(warnings.front().starts_with(c.warning_head)) << warnings.front();
      EXPECT_TRUE(warnings.front().ends_with(" — записи не загружены")) << warnings.front();
    }
    // The count is 1 because a_x.mp4 is the one finished file; the index, the two leftovers and
    // the subfolder are not counted. This warning comes last, after the one about the unreadable
    // index.
    EXPECT_EQ(warnings.back(),
              "Индекс кэша пуст, но на диске 1 готовых файлов — сохраняем их, удаляем только обрывки загрузок "
              "(индекс потерян или повреждён)");
    EXPECT_TRUE(fs::exists(d.folder / "a_x.mp4"));
    EXPECT_FALSE(fs::exists(d.folder / "b_y.mp4.part"));
    EXPECT_FALSE(fs::exists(d.folder / "c_z.MP4.Ytdl"));
    EXPECT_TRUE(fs::exists(d.folder / "cache_index.json"));  // left for the next save to replace
    EXPECT_EQ(read_text(d.folder / "cache_index.json"), c.index);
    EXPECT_TRUE(fs::is_directory(d.folder / "sub"));
  }
}

TEST(VideoCacheLoad, EntriesAreFilteredAndStrayFilesBesideAUsedOneAreDeleted) {
  CacheDir d;
  // Holds 10 bytes, the same size its entry records below.
  const auto kept = d.file("keep_a.mp4", std::string(10, 'v'));
  const auto gone = d.folder / "gone_b.mp4";  // its file was deleted
  const auto failed_file = d.folder / "fail_c.mp4";
  // Together with the 5-byte .part file, 2005 bytes of strays. That is below one megabyte, so the
  // log line further down reports 0 МБ.
  d.file("stray_d.mp4", std::string(2000, 's'));
  d.file("stray_e.mp4.part");
  fs::create_directories(d.folder / "sub");
  write_text(d.folder / "sub" / "inner.mp4", "x");
  // An index edited to point at a file outside the cache: the entry is
  // forgotten and the file is never deleted.
  const auto outside = d.dir.path() / "precious.mp4";
  write_text(outside, "mine");
  // Begins with the cache folder as plain text, but the ".." step leads out of it, so a simple
  // prefix comparison would accept this path.
  const auto sneaky = d.folder / ".." / "precious.mp4";

  CachedVideoMap index;
  index["keep"] = cached(kept, 10, 5);
  index["gone"] = cached(gone, 10, 5);
  index["out"] = cached(outside, 4, 5);
  index["sneak"] = cached(sneaky, 4, 5);
  auto failed = cached(failed_file, 0, 5);
  failed.status = CacheFailed{"[E_OUTPUT_EMPTY]"};
  index["fail"] = failed;
  auto outside_failed = failed;
  outside_failed.file_path = outside;
  index["outfail"] = outside_failed;
  // An unfinished download left in the index. Neither this file nor the one of the failed entry
  // exists, yet the failed entry stays and this one is dropped.
  auto running = cached(d.folder / "run_f.mp4", 0, 5);
  running.status = CacheDownloading{40};
  index["run"] = running;
  d.file("cache_index.json", serialize_cache_index(index).value());

  LogCapture logs;
  auto cache = load_video_cache(d.folder);
  // Seven entries go in and two remain, keep and fail. The others go because their file is
  // missing, their path leads outside the folder or their download was still running.
  EXPECT_EQ(cache.entries.size(), 2u);
  EXPECT_EQ(cache.entries.at("keep"), index["keep"]);
  EXPECT_EQ(cache.entries.at("fail").file_path, failed_file);

  EXPECT_TRUE(fs::exists(kept));
  EXPECT_TRUE(fs::exists(outside));
  // A finished file without an entry goes here, unlike in the test above, because the index still
  // has a cached entry in use and can be believed about the rest.
  EXPECT_FALSE(fs::exists(d.folder / "stray_d.mp4"));
  EXPECT_FALSE(fs::exists(d.folder / "stray_e.mp4.part"));
  // Files in subfolders are not touched by the cleanup.
  EXPECT_TRUE(fs::exists(d.folder / "sub" / "inner.mp4"));
  EXPECT_TRUE(fs::exists(d.folder / "cache_index.json"));
  EXPECT_EQ(logs.messages(Level::Info, kTarget), std::vector<std::string>{"Удалены осиротевшие файлы кэша: 0 МБ"});
  EXPECT_TRUE(logs.messages(Level::Warn, kTarget).empty());
}

TEST(VideoCacheEntries, BeginDownloadChecksInOrderAndRegistersADownloadingEntry) {
  CacheDir d;
  auto cache = load_video_cache(d.folder);
  struct Case {
    std::string id;
    VideoMetadata meta;
    std::string error;
  };
  // Each row removes the fault that the row before it reported, which fixes the order of checks:
  // duration, then title, then id. A duration of 0 is accepted, and a title made of blanks,
  // including the wide space U+3000, counts as empty.
  const Case failures[] = {
      {"видео", metadata("  ", -1), "[E_VIDEO_DURATION_NEG]"},
      {"видео", metadata(" \t\u3000 ", 0), "[E_VIDEO_TITLE_EMPTY]"},
      {"видео", metadata("Fine", 0), "[E_VIDEO_ID_INVALID]"},
  };
  for (const auto& c : failures) {
    auto r = begin_download(cache, c.id, c.meta);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), c.error);
  }
  EXPECT_TRUE(cache.entries.empty());

  // Cut to whole seconds like the entry's own times, so the comparison below holds even when both
  // fall in the same second.
  const auto before = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  auto path = begin_download(cache, "yout-Cv7x0Q2aB9k", metadata("Rain: on/glass?", 0));
  ASSERT_TRUE(path.has_value()) << path.error().text();
  // The name is the cache key, an underscore and the title, with ':', '/' and '?' each turned into
  // an underscore and spaces kept.
  EXPECT_EQ(*path, d.folder / "yout-Cv7x0Q2aB9k_Rain_ on_glass_.mp4");
  const auto& e = cache.entries.at("yout-Cv7x0Q2aB9k");
  EXPECT_EQ(e.video_id, "yout-Cv7x0Q2aB9k");
  EXPECT_EQ(e.status, CacheStatus(CacheDownloading{0}));
  EXPECT_EQ(e.file_path, *path);
  EXPECT_EQ(e.file_size, 0u);
  EXPECT_EQ(e.access_count, 0u);
  EXPECT_GE(e.created_at, before);
  EXPECT_EQ(e.last_accessed, e.created_at);
  EXPECT_NE(d.index_on_disk().find(R"("progress": 0)"), std::string::npos);

  // Progress changes memory only.
  set_download_progress(cache, "yout-Cv7x0Q2aB9k", 61.5);
  set_download_progress(cache, "видео", 10);  // no key: nothing
  EXPECT_EQ(cache.entries.at("yout-Cv7x0Q2aB9k").status, CacheStatus(CacheDownloading{61.5}));
  // index_on_disk() flushes first, so a progress write waiting in the queue would show up here.
  EXPECT_EQ(d.index_on_disk().find("61.5"), std::string::npos);

  // A new download of the key replaces the entry and leaves the old file.
  write_text(*path, "partial");
  // The other title gives another file name, so the first file is not overwritten, and the entry
  // now points to the new path.
  auto again = begin_download(cache, "yout-Cv7x0Q2aB9k", metadata("Other title", 0));
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(fs::exists(*path));
  EXPECT_EQ(cache.entries.at("yout-Cv7x0Q2aB9k").file_path, *again);

  // A cache without a folder refuses to place files anywhere.
  VideoCache nowhere;
  LogCapture logs;
  auto refused = begin_download(nowhere, "yout-x", metadata());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "[E_PATH_FORBIDDEN]");
  EXPECT_EQ(logs.messages(Level::Warn, kModuleTarget), std::vector<std::string>{"Path traversal attempt blocked"});
}

TEST(VideoCacheEntries, FailureAndRemovalDeleteTheFileAndWarnWhenItIsMissing) {
  CacheDir d;
  auto cache = load_video_cache(d.folder);
  auto path = begin_download(cache, "yout-a", metadata()).value();
  write_text(path, "half");
  LogCapture logs;
  mark_failed(cache, "yout-a", "[E_DOWNLOAD_STALLED] 120s");
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(cache.entries.at("yout-a").status, CacheStatus(CacheFailed{"[E_DOWNLOAD_STALLED] 120s"}));
  // The failed entry keeps its path although the file is gone. That is why the second mark_failed
  // and the removal below try to delete it again and warn.
  EXPECT_EQ(cache.entries.at("yout-a").file_path, path);
  EXPECT_TRUE(logs.messages(Level::Warn, kTarget).empty());
  EXPECT_NE(d.index_on_disk().find("E_DOWNLOAD_STALLED"), std::string::npos);

  mark_failed(cache, "yout-a", "again");  // the file is gone now
  ASSERT_EQ(logs.messages(Level::Warn, kTarget).size(), 1u);
  // The comparison stops at the colon, leaving the reason for the failed deletion open.
  EXPECT_TRUE(logs.messages(Level::Warn, kTarget)[0].starts_with("Не удалось удалить частичный файл " + path.string() + ": "));

  // An id without a key and an id without an entry both leave the cache as it was.
  remove_cached_video(cache, "видео");
  remove_cached_video(cache, "yout-unknown");
  EXPECT_EQ(cache.entries.size(), 1u);
  remove_cached_video(cache, "yout-a");
  EXPECT_TRUE(cache.entries.empty());
  // A file that cannot be deleted does not stop the removal: the entry still leaves memory and the
  // index, and the problem is just logged.
  EXPECT_TRUE(logs.messages(Level::Warn, kTarget).back().starts_with("Удаление из кэша: файл не удалён "));
  EXPECT_EQ(d.index_on_disk(), "{}");
}

TEST(VideoCacheEntries, EvictionRemovesTheLeastRecentlyUsedCachedEntriesOnly) {
  CacheDir d;
  auto cache = load_video_cache(d.folder);
  cache.entries["old4"] = cached(d.file("old4_a.mp4"), 4000, 10);
  cache.entries["mid3"] = cached(d.file("mid3_b.mp4"), 3000, 20);
  cache.entries["new3"] = cached(d.file("new3_c.mp4"), 3000, 30);
  // Has the oldest access time and a large recorded size, so it would go first if failed entries
  // took part in eviction.
  auto failed = cached(d.file("fail_d.mp4"), 9000, 1);
  failed.status = CacheFailed{"x"};
  cache.entries["fail"] = failed;

  // The cached entries add up to 4000 + 3000 + 3000 = 10000, exactly the target, so nothing goes.
  // Counting the failed 9000 would push the total over it.
  EXPECT_EQ(evict_to_target(cache, 10000), 0u);
  // Removing old4 leaves 6000, still above 5000, so mid3 goes too and 3000 remain. The result is
  // the number of bytes freed, 4000 + 3000.
  EXPECT_EQ(evict_to_target(cache, 5000), 7000u);
  EXPECT_EQ(cache.entries.size(), 2u);
  EXPECT_TRUE(cache.entries.contains("new3"));
  EXPECT_TRUE(cache.entries.contains("fail"));
  EXPECT_FALSE(fs::exists(d.folder / "old4_a.mp4"));
  EXPECT_FALSE(fs::exists(d.folder / "mid3_b.mp4"));
  EXPECT_TRUE(fs::exists(d.folder / "new3_c.mp4"));

  const auto stats = cache_stats(cache);
  EXPECT_EQ(stats.entries, 2u);
  EXPECT_EQ(stats.cached, 1u);
  EXPECT_EQ(stats.failed, 1u);
  EXPECT_EQ(stats.downloading, 0u);
  // Covers the cached entry alone; the 9000 of the failed one are left out.
  EXPECT_EQ(stats.total_size, 3000u);
  EXPECT_EQ(stats.folder, d.folder.string());
}

TEST(VideoCacheEntries, CompletionWritesTheIndexAtOnceAndKeepsTheCacheUnderItsCap) {
  CacheDir d;
  constexpr std::uint64_t kMiB = 1024 * 1024;
  auto cache = load_video_cache(d.folder, 10 * kMiB);
  cache.entries["a"] = cached(d.file("a_1.mp4"), 4 * kMiB, 10);
  cache.entries["b"] = cached(d.file("b_2.mp4"), 3 * kMiB, 20);
  auto path = begin_download(cache, "yout-new", metadata()).value();
  write_text(path, "done");

  LogCapture logs;
  mark_complete(cache, "yout-new", 4 * kMiB);  // 11 MiB: down to 8 MiB, oldest first
  // Written at once, not only through the debounced writer.
  auto on_disk = parse_cache_index(read_text(d.folder / "cache_index.json"));
  ASSERT_TRUE(on_disk.has_value());
  EXPECT_EQ(on_disk->at("yout-new").status, CacheStatus(CacheCached{path.string(), 4 * kMiB}));

  // Entry a has the oldest access time. Dropping its 4 MiB from the 11 leaves 7, below the cap of
  // 10, so b stays.
  EXPECT_FALSE(cache.entries.contains("a"));
  EXPECT_TRUE(cache.entries.contains("b"));
  const auto& e = cache.entries.at("yout-new");
  // The size comes from the argument and not from the disk, where the file holds four bytes.
  EXPECT_EQ(e.file_size, 4 * kMiB);
  EXPECT_GE(e.last_accessed, e.created_at);
  EXPECT_TRUE(fs::exists(path));
  // Kept in one local so that begin, end and the iterator found below belong to the same
  // container.
  const auto events = logs.events();
  auto cleared = std::find_if(events.begin(), events.end(), [](const auto& ev) { return ev.message == "Кэш очищен"; });
  ASSERT_NE(cleared, events.end());
  EXPECT_EQ(cleared->target, kModuleTarget);
  ASSERT_EQ(cleared->fields.size(), 1u);
  EXPECT_EQ(cleared->fields[0].key, "freed_mb");
  EXPECT_EQ(cleared->fields[0].value, "4");

  // No entry: only the index is written.
  mark_complete(cache, "yout-none", 1);
  EXPECT_FALSE(cache.entries.contains("yout-none"));
  // Equality with the entries in memory also shows that the evicted entry has left the index.
  EXPECT_EQ(d.index_on_disk(), serialize_cache_index(cache.entries).value());
}

}  // namespace
}  // namespace calyvane
