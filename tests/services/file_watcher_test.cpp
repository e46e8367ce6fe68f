/*
 * Tests folder watching from its parts up to the whole. The debouncer gets invented time points,
 * the payload filter gets bare paths, and the drain loop gets a channel filled by hand, so these
 * run without a clock, a disk or a second thread. The last tests start the assembled watcher on a
 * temporary folder. Events then arrive through a callback that may run on another thread, so the
 * event list is guarded by a mutex and the test waits on a condition variable.
 */
#include "services/file_watcher.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace calyvane::services {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using TimePoint = WatchDebouncer::TimePoint;

TEST(WatchDebouncer, MergesAPathUntilItIsQuietForTheTimeoutAndBatchesWhatIsDue) {
  WatchDebouncer d(2000ms);
  // A zero time point is enough, because the debouncer is told the time in each call and only
  // differences count.
  const TimePoint t0{};
  EXPECT_FALSE(d.next_due());
  d.add(t0, "/lib/b.mp4");
  d.add(t0 + 100ms, "/lib/a.gif");
  d.add(t0 + 1500ms, "/lib/b.mp4");  // within 2 s: one event, due later
  // The second add moved b from 2000 ms to 1500 + 2000 = 3500 ms, so a, due at 100 + 2000 = 2100
  // ms, is now the earliest.
  EXPECT_EQ(*d.next_due(), t0 + 2100ms);
  // The due time is inclusive: nothing comes out 1 ms before it, and the path comes out exactly on
  // it.
  EXPECT_TRUE(d.take_due(t0 + 2099ms).empty());
  EXPECT_EQ(d.take_due(t0 + 2100ms), std::vector<fs::path>{"/lib/a.gif"});
  EXPECT_EQ(*d.next_due(), t0 + 3500ms);
  d.add(t0 + 3000ms, "/lib/c.mkv");
  // Both due by 5 s: one batch, in the order first seen.
  EXPECT_EQ(d.take_due(t0 + 5000ms), (std::vector<fs::path>{"/lib/b.mp4", "/lib/c.mkv"}));
  EXPECT_FALSE(d.next_due());
}

TEST(FileChangedPayload, AcceptsOnlyTheWatchedExtensions) {
  struct Case {
    fs::path path;
    bool event;
  };
  const Case cases[] = {
      {"/lib/clip.MP4", true}, {"/lib/a.webm", true}, {"/lib/a.mkv", true},   {"/lib/a.avi", true},
      {"/lib/old.mov", true},  {"/lib/a.gif", true},  {"/lib/movie.wmv", false}, {"/lib/movie.flv", false},
      {"/lib/notes.txt", false}, {"/lib/noext", false}, {"/lib/.x.import.part", false}, {"/lib/a.\xff", false},
  };
  for (const auto& c : cases) EXPECT_EQ(file_changed_payload(c.path).has_value(), c.event) << c.path;
  EXPECT_EQ(*file_changed_payload("/lib/clip.MP4"), (nlohmann::json{{"path", "/lib/clip.MP4"}, {"filename", "clip.MP4"}}));
  // A lone 0xFF byte is not valid UTF-8, which the JSON library refuses to serialise, so the
  // payload carries U+FFFD (EF BF BD) in its place.
  EXPECT_EQ((*file_changed_payload("/lib/\xff.gif"))["filename"], "\xEF\xBF\xBD.gif");
}

TEST(DrainWatchEvents, EmitsAcceptedPathsLogsErrorsAndEndsWhenClosed) {
  testing::LogCapture logs;
  WatchChannel channel;
  // Everything is queued and the channel closed before draining, so the drain can run to its end
  // on the test's own thread.
  channel.push(std::vector<fs::path>{"/lib/a.mp4", "/lib/b.txt", "/lib/c.gif"});
  channel.push(std::string("overflow"));
  channel.close();
  std::vector<std::string> emitted;
  drain_watch_events(channel, [&](std::string_view name, const nlohmann::json& p) {
    EXPECT_EQ(name, "localvideos:file-changed");
    emitted.push_back(p["filename"].get<std::string>());
  });
  EXPECT_EQ(emitted, (std::vector<std::string>{"a.mp4", "c.gif"}));
  EXPECT_EQ(logs.messages(log::Level::Error, "FILE_WATCHER"), std::vector<std::string>{"Watch error: overflow"});
  EXPECT_EQ(logs.messages(log::Level::Info, "FILE_WATCHER"), std::vector<std::string>{"Watcher drain thread exited"});
}

// The real notifier on a real folder: new files, sub-folders, stop.
TEST(LocalVideosWatcher, ReportsFilesDirectlyInTheFolderThroughInotify) {
  testing::TempDir t;
  const auto folder = t / "local_videos";  // missing: created by the start
  std::mutex mu;
  std::condition_variable cv;
  std::vector<nlohmann::json> events;
  EmitFn emit = [&](std::string_view, const nlohmann::json& p) {
    std::lock_guard lock(mu);
    events.push_back(p);
    cv.notify_all();
  };
  FileWatcherState state;
  testing::LogCapture logs;
  ASSERT_TRUE(watch_local_videos_folder(emit, folder, state, WatcherSettings{500ms}));
  ASSERT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(logs.messages(log::Level::Info, "FILE_WATCHER"),
            std::vector<std::string>{"Started watching directory: \"" + folder.string() + "\""});

  // Each decoy breaks one rule: inside.mp4 has a good extension but lies one level down, notes.txt
  // lies in the folder but has the wrong extension.
  fs::create_directories(folder / ".staging");
  testing::write_text(folder / ".staging" / "inside.mp4", "x");
  testing::write_text(folder / "notes.txt", "x");
  testing::write_text(folder / "clip.MP4", "x");
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return !events.empty(); }));
  }
  // The lock above must be released by now: a final drain may call emit, which takes the same
  // mutex, and would deadlock.
  state.watcher.reset();  // stops everything, drains what is left
  std::lock_guard lock(mu);
  for (const auto& e : events) {
    EXPECT_EQ(e["path"], (folder / "clip.MP4").string());
    EXPECT_EQ(e["filename"], "clip.MP4");
  }
  EXPECT_EQ(events.size(), 1u) << "several writes of one file within the debounce arrive as one";
}

TEST(LocalVideosWatcher, AFolderThatCannotBeCreatedIsAPlainError) {
  testing::TempDir t;
  // A regular file stands where a parent folder is needed, so creation fails whatever rights the
  // user has.
  testing::write_text(t / "file", "x");
  FileWatcherState state;
  auto r = watch_local_videos_folder([](std::string_view, const nlohmann::json&) {}, t / "file" / "local_videos", state);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("Failed to create watch directory: ")) << r.error().text();
  EXPECT_EQ(state.watcher, nullptr);
}

}  // namespace
}  // namespace calyvane::services
