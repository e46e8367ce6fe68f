/*
 * Tests the background fill that downloads a streamed video into the cache, and the lookup that
 * later plays the file. FillFixture builds a video state over a temporary folder and gives the
 * service an environment whose jobs run on threads the test can join. A typical test starts a
 * fill, joins it, and then checks the entry, the file, the log lines and the arguments recorded by
 * the fake yt-dlp. Entries are read and changed under the state's cache_lock, and the index
 * reaches the disk through queued writes, so flush_json_writes has to run before the index file is
 * read.
 */
#include "services/video_cache/video_cache_fill.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/headless/headless_shell.hpp"
#include "services/json_writer.hpp"
#include "services/ytdlp/video_url.hpp"
#include "support/fake_ytdlp.hpp"
#include "support/log_capture.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "startup/setup_services.hpp"

namespace calyvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeYtdlpScope;
using testing::LogCapture;
using testing::read_text;
using testing::write_text;
using Level = log::Level;

constexpr std::string_view kFillPage = "https://www.youtube.com/watch?v=Cv7x0Q2aB9k";
// The cache key of the page above: the prefix yout- and the page's video id. The first test
// asserts this mapping, on which the other tests rely.
constexpr std::string_view kId = "yout-Cv7x0Q2aB9k";

// The defaults describe a stream that can be cached. The failure cases pass a blank title or a
// negative duration instead.
StreamInfo stream(std::string title = "Rain on glass", double duration = 12) {
  StreamInfo s;
  s.url = "https://rr1.googlevideo.test/videoplayback";
  s.title = std::move(title);
  s.duration = duration;
  s.thumbnail = "https://i.ytimg.test/t.jpg";
  s.resolution = "1280x720";
  return s;
}

// A video state over a cache in a temporary folder, the fake yt-dlp, and
// fills on threads the test joins.
struct FillFixture {
  // Declared first so that it is destroyed last, after everything that uses files in the folder.
  testing::TempDir dir;
  fs::path folder = dir.path() / "video_cache";
  bool ytdlp_present = true;
  std::shared_ptr<VideoState> state;
  YtdlpCommonArgs common{std::string("/nonexistent")};  // no script runtime, no cookies
  // Guards fills, which the spawn callback appends to.
  std::mutex mu;
  std::vector<std::thread> fills;
  // When false, the environment hands out a null state, as if none had been set up.
  bool registered = true;

  explicit FillFixture(std::uint64_t cap = kVideoCacheSizeCap) {
    state = std::make_shared<VideoState>(
        YtdlpPathSlot::Locator([this]() -> std::optional<fs::path> {
          if (!ytdlp_present) return std::nullopt;
          return testing::fake_ytdlp_path();
        }),
        load_video_cache(folder, cap));
  }
  // Fills use the state and the folder, so they are joined first. Then the queued index writes get
  // up to five seconds to finish before the temporary folder is removed.
  ~FillFixture() {
    join();
    flush_json_writes(5s);
  }

  // The callbacks capture the fixture and common is passed by address, so the environment is only
  // usable while the fixture lives.
  CacheFillEnv env() {
    CacheFillEnv e;
    e.video_state = [this] { return registered ? state : nullptr; };
    e.spawn = [this](std::function<void()> job) {
      std::lock_guard lock(mu);
      fills.emplace_back(std::move(job));
    };
    e.download.common = &common;
    return e;
  }
  void join() {
    std::vector<std::thread> all;
    {
      std::lock_guard lock(mu);
      // The threads are moved out under the lock but joined without it. A job that calls spawn
      // would otherwise wait for the mutex while this thread waits for the job.
      all.swap(fills);
    }
    for (auto& t : all) t.join();
  }
  // Counts the threads started since the last join, because join empties the list.
  std::size_t spawned() {
    std::lock_guard lock(mu);
    return fills.size();
  }
  // Returns a copy, so the test can compare it after the lock is released. A missing key throws
  // and fails the test.
  CachedVideo entry(std::string_view key = kId) {
    std::shared_lock lock(state->cache_lock);
    return state->cache.entries.at(std::string(key));
  }
  bool has_entry(std::string_view key = kId) {
    std::shared_lock lock(state->cache_lock);
    return state->cache.entries.contains(std::string(key));
  }
};

TEST(VideoCacheFill, AMissFillsTheCacheAndTheNextLaunchPlaysTheFile) {
  ASSERT_EQ(online_video_id(kFillPage), std::string(kId));
  FillFixture f;
  FakeYtdlpScope fake("download-steps");
  testing::ScopedEnv bytes("FAKE_YTDLP_BYTES", "2048");
  VideoCacheService cache(f.env());
  EXPECT_EQ(cache.folder(), f.folder);

  LogCapture logs;
  EXPECT_FALSE(cache.lookup(kFillPage).has_value());
  cache.fill_in_background(kFillPage, stream(), std::nullopt);
  f.join();

  const auto file = f.folder / "yout-Cv7x0Q2aB9k_Rain on glass.mp4";
  auto e = f.entry();
  EXPECT_EQ(e.status, CacheStatus(CacheCached{file.string(), 2048}));
  EXPECT_EQ(e.file_size, 2048u);
  // The entry records the page address and not the stream's own url, so a later launch of the page
  // can be matched to it.
  EXPECT_EQ(e.metadata, (VideoMetadata{"Rain on glass", 12, "https://i.ytimg.test/t.jpg", std::nullopt, "1280x720",
                                       std::string(kFillPage)}));
  EXPECT_EQ(fs::file_size(file), 2048u);
  EXPECT_FALSE(cache_job_running(kId));

  // yt-dlp was asked for the best format of the page, into the cache file.
  const auto args = fake.args();
  auto f_opt = std::find(args.begin(), args.end(), "-f");
  ASSERT_NE(f_opt, args.end());
  EXPECT_EQ(*(f_opt + 1), ytdlp_format_selector("best", true));
  // The page address has to be the last argument, right after the output path, which is the same
  // path the entry holds.
  EXPECT_EQ(std::vector<std::string>(args.end() - 3, args.end()),
            (std::vector<std::string>{"-o", file.string(), std::string(kFillPage)}));

  // Progress of 10, 26, 40, 51.5, 77 and 100: a line every 25 points.
  EXPECT_EQ(logs.messages(Level::Info, "VIDEO"),
            (std::vector<std::string>{"filling cache for yout-Cv7x0Q2aB9k (Rain on glass) -> " + file.string(),
                                      "cache fill yout-Cv7x0Q2aB9k: 26%", "cache fill yout-Cv7x0Q2aB9k: 51.5%",
                                      "cache fill yout-Cv7x0Q2aB9k: 77%",
                                      "cached yout-Cv7x0Q2aB9k: 2 KB at " + file.string()}));
  // The index on disk holds the finished entry.
  flush_json_writes(5s);
  // Reads the index back from disk, which proves that the finished state was saved and not only
  // kept in memory.
  auto on_disk = parse_cache_index(read_text(f.folder / "cache_index.json"));
  ASSERT_TRUE(on_disk.has_value());
  EXPECT_EQ(on_disk->at(std::string(kId)).status, e.status);

  // The next launch plays the file: a hit, counted and saved.
  auto hit = cache.lookup(kFillPage);
  ASSERT_EQ(hit, file);
  e = f.entry();
  EXPECT_EQ(e.access_count, 1u);
  EXPECT_EQ(logs.messages(Level::Info, "VIDEO").back(),
            "cache hit for yout-Cv7x0Q2aB9k: playing " + file.string() + " instead of streaming");
  flush_json_writes(5s);
  EXPECT_EQ(parse_cache_index(read_text(f.folder / "cache_index.json"))->at(std::string(kId)).access_count, 1u);

  // A fill of a cached video ends at once, downloading nothing.
  fs::remove(fake.dir() / "args");
  // Asks for another quality on purpose. A cached video satisfies the fill whatever quality is
  // requested.
  cache.fill_in_background(kFillPage, stream(), "720");
  f.join();
  EXPECT_FALSE(fs::exists(fake.dir() / "args"));
  EXPECT_EQ(f.entry().status, e.status);
}

TEST(VideoCacheFill, ACachedEntryWithoutItsFileIsDroppedAndStreamed) {
  FillFixture f;
  VideoCacheService cache(f.env());
  fs::path file;
  {
    std::unique_lock lock(f.state->cache_lock);
    // Marks the download complete without writing a file, which leaves an entry that points at
    // nothing.
    file = begin_download(f.state->cache, kId, VideoMetadata{"t", 1, {}, {}, {}, std::string(kFillPage)}).value();
    mark_complete(f.state->cache, kId, 5);
  }
  LogCapture logs;
  EXPECT_FALSE(cache.lookup(kFillPage).has_value());
  EXPECT_FALSE(f.has_entry());
  const auto warnings = logs.messages(Level::Warn, "VIDEO");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0],
            "cache index pointed at a missing file (" + file.string() + ") — dropping the entry and streaming");
  // The second warning comes from dropping the entry, which also tries to delete the file that is
  // not there.
  ASSERT_EQ(logs.messages(Level::Warn, "VIDEO_CACHE").size(), 1u);
  EXPECT_TRUE(logs.messages(Level::Warn, "VIDEO_CACHE")[0].starts_with("Удаление из кэша: файл не удалён "));

  // Entries that are not cached are neither hits nor touched.
  {
    std::unique_lock lock(f.state->cache_lock);
    ASSERT_TRUE(begin_download(f.state->cache, kId, VideoMetadata{"t", 1, {}, {}, {}, std::string(kFillPage)}));
    mark_failed(f.state->cache, kId, "x");
  }
  // Compares the whole entry before and after, so a changed access count or time would be noticed
  // too.
  const auto before = f.entry();
  EXPECT_FALSE(cache.lookup(kFillPage).has_value());
  EXPECT_EQ(f.entry(), before);
  EXPECT_FALSE(cache.lookup("https://example.test/").has_value());  // no video id
}

TEST(VideoCacheFill, ACompletedFillEvictsOlderFilesUnderASmallCap) {
  // The old file of 2000 bytes and the new one of 1500 make 3500, above the cap of 3000. Removing
  // the old one leaves 1500, which fits.
  FillFixture f(3000);
  const auto old_file = f.folder / "yout-older_Old.mp4";
  write_text(old_file, std::string(2000, 'o'));
  {
    std::unique_lock lock(f.state->cache_lock);
    ASSERT_TRUE(begin_download(f.state->cache, "yout-older", VideoMetadata{"Old", 1, {}, {}, {}, "u"}));
    mark_complete(f.state->cache, "yout-older", 2000);
    // Gives the old entry the earliest access time, so that it is the one chosen for removal.
    f.state->cache.entries.at("yout-older").last_accessed = 1;
  }
  FakeYtdlpScope fake("download-steps");
  testing::ScopedEnv bytes("FAKE_YTDLP_BYTES", "1500");
  LogCapture logs;
  start_cache_fill(f.env(), kFillPage, stream(), "720");
  f.join();

  EXPECT_FALSE(f.has_entry("yout-older"));
  EXPECT_FALSE(fs::exists(old_file));
  // Compares only which kind of status it is, not the path or size inside it.
  EXPECT_EQ(f.entry().status.index(), CacheStatus(CacheCached{}).index());
  EXPECT_EQ(logs.messages(Level::Info, "calyvane_lib::services::video_cache"), std::vector<std::string>{"Кэш очищен"});
  EXPECT_EQ(logs.messages(Level::Info, "VIDEO").back(),
            "cached yout-Cv7x0Q2aB9k: 2 KB at " + (f.folder / "yout-Cv7x0Q2aB9k_Rain on glass.mp4").string());
}

TEST(VideoCacheFill, FailuresMarkTheEntryFailedAndNeverReachTheCaller) {
  // error_head is the code the stored error must begin with, and downloads says whether yt-dlp
  // should have been started. The first three cases fail before that point.
  struct Case {
    std::string name;
    std::string scenario;
    StreamInfo info;
    bool ytdlp_present;
    std::string error_head;
    bool downloads;
  };
  const Case cases[] = {
      {"blank title", "download-steps", stream("  "), true, "[E_VIDEO_TITLE_EMPTY]", false},
      {"negative duration", "download-steps", stream("t", -3), true, "[E_VIDEO_DURATION_NEG]", false},
      {"no yt-dlp", "download-steps", stream(), false, "[E_YTDLP_NOT_FOUND]", false},
      {"failing download", "download-fail", stream(), true, "[E_YT_PRIVATE]", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FillFixture f;
    f.ytdlp_present = c.ytdlp_present;
    LogCapture logs;
    // An older entry of the key: a failure before the download replaces it
    // still marks it failed.
    {
      std::unique_lock lock(f.state->cache_lock);
      ASSERT_TRUE(begin_download(f.state->cache, kId, VideoMetadata{"Old", 1, {}, {}, {}, "u"}));
      mark_failed(f.state->cache, kId, "earlier");
    }
    FakeYtdlpScope fake(c.scenario);
    start_cache_fill(f.env(), kFillPage, c.info, std::nullopt);
    f.join();

    const auto e = f.entry();
    // Yields null when the entry is in any other state, so the assertion after it guards the reads
    // of the error below.
    const auto* failed = std::get_if<CacheFailed>(&e.status);
    ASSERT_NE(failed, nullptr);
    EXPECT_TRUE(failed->error.starts_with(c.error_head)) << failed->error;
    const auto warnings = logs.messages(Level::Warn, "VIDEO");
    ASSERT_FALSE(warnings.empty());
    EXPECT_EQ(warnings.back(), "cache fill for yout-Cv7x0Q2aB9k failed: " + failed->error);
    // The fake records its arguments when it runs, so the file's presence shows whether the fill
    // got as far as the download.
    EXPECT_EQ(fs::exists(fake.dir() / "args"), c.downloads);
    EXPECT_FALSE(cache_job_running(kId));
    // The file of the failed entry was asked to go; there never was one.
    auto cache_warnings = logs.messages(Level::Warn, "VIDEO_CACHE");
    ASSERT_FALSE(cache_warnings.empty());
    EXPECT_TRUE(cache_warnings.back().starts_with("Не удалось удалить частичный файл ")) << cache_warnings.back();
    flush_json_writes(5s);
    // Looks only for the first ten characters, which lie within the error code, so JSON escaping
    // further along in the message cannot spoil the search.
    EXPECT_NE(read_text(f.folder / "cache_index.json").find(failed->error.substr(0, 10)), std::string::npos);
  }
}

TEST(VideoCacheFill, OnlyOneFillOfAVideoRunsAndNothingStartsWithoutAnId) {
  FillFixture f;
  FakeYtdlpScope fake("download-steps");
  LogCapture logs;

  // A page without a video id is turned away before any thread is started, and nothing is logged.
  start_cache_fill(f.env(), "https://example.test/", stream(), std::nullopt);
  EXPECT_EQ(f.spawned(), 0u);
  EXPECT_TRUE(logs.events().empty());

  // A fill of the same video is running: the second ends at once, untouched.
  ASSERT_TRUE(begin_cache_job(kId));
  start_cache_fill(f.env(), kFillPage, stream(), std::nullopt);
  f.join();
  EXPECT_TRUE(cache_job_running(kId));  // still the first one's
  // The test took the job itself, so it must also release it; otherwise the fill below would end
  // at once as a duplicate.
  finish_cache_job(kId);
  EXPECT_FALSE(f.has_entry());
  EXPECT_FALSE(fs::exists(fake.dir() / "args"));
  EXPECT_TRUE(logs.messages(Level::Info, "VIDEO").empty());

  // Without the video state the fill fails with a warning only.
  f.registered = false;
  start_cache_fill(f.env(), kFillPage, stream(), std::nullopt);
  f.join();
  EXPECT_EQ(logs.messages(Level::Warn, "VIDEO"),
            std::vector<std::string>{"cache fill for yout-Cv7x0Q2aB9k failed: VideoState not managed"});
  // The job is released on this early failure too. If it were not, the video could not be filled
  // again in this process.
  EXPECT_FALSE(cache_job_running(kId));
}

// Covers the path from a folder on disk to a hit, using the real setup code and a headless shell
// in place of the fixture.
TEST(VideoCacheFill, SetupLoadsTheCacheIntoTheVideoStateTheLaunchLooksUp) {
  testing::TempDir dir;
  const auto folder = dir.path() / "cache" / "video_cache";
  fs::create_directories(folder);
  const auto file = folder / "yout-Cv7x0Q2aB9k_Rain.mp4";
  write_text(file, "frames");
  // The remains of an interrupted download, which no index entry mentions. Loading the cache must
  // delete it.
  write_text(folder / "leftover.mp4.part", "x");
  CachedVideo e;
  e.video_id = std::string(kId);
  e.metadata = VideoMetadata{"Rain", 1, {}, {}, {}, std::string(kFillPage)};
  e.status = CacheCached{file.string(), 6};
  e.file_path = file;
  // The length of the text frames written to the file above, so the index and the disk agree.
  e.file_size = 6;
  write_text(folder / "cache_index.json", serialize_cache_index({{std::string(kId), e}}).value());

  shell::ShellBuilder b;
  shell::HeadlessShell sh(std::move(b), shell::HeadlessOptions{{1, 1}});
  ASSERT_TRUE(sh.start());
  SetupServices().init_video_state(sh, folder, nullptr);
  // Built from the shell and not from a hand-made environment, so the lookup has to find the state
  // that init_video_state registered there.
  VideoCacheService cache(sh);
  EXPECT_EQ(cache.folder(), folder);
  EXPECT_EQ(cache.lookup(kFillPage), file);
  EXPECT_FALSE(fs::exists(folder / "leftover.mp4.part"));
  // The hit above queued an index write into the temporary folder, which must finish before the
  // folder is removed.
  flush_json_writes(5s);
}

}  // namespace
}  // namespace calyvane
