/*
 * Checks delayed JSON writing at three levels. JsonWriteSchedule only decides when pending files
 * are due and takes the time as an argument, so simulate() can run it on invented times without
 * sleeping. DebouncedJsonWriter is tested in real time, with either a recording write step or real
 * files in a temporary folder. The last tests cover write_json_atomically, which writes to a
 * temporary file and renames it, and its use alongside the writer.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/files.hpp"
#include "services/json_writer.hpp"
#include "support/temp_dir.hpp"

namespace calyvane {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;
namespace fs = std::filesystem;
using TP = JsonWriteSchedule::TimePoint;

// One write-out: its time counted from the start of the simulation, and the contents written for
// each path.
struct Written {
  std::chrono::milliseconds at;
  std::map<fs::path, std::string> files;
};

// Drives the schedule the way the writer thread does, on a made-up clock:
// requests at the given times, write-outs whenever the deadline comes first.
std::vector<Written> simulate(const std::vector<std::tuple<std::chrono::milliseconds, fs::path, std::string>>& reqs,
                              std::chrono::milliseconds until) {
  const TP t0{};
  JsonWriteSchedule s;
  std::vector<Written> out;
  auto write_due = [&](TP limit) {
    // take() empties the schedule, after which there is no deadline and the loop ends. A deadline
    // equal to the limit still fires.
    while (auto due = s.deadline()) {
      if (*due > limit) break;
      Written w{std::chrono::duration_cast<std::chrono::milliseconds>(*due - t0), {}};
      for (auto& [p, e] : s.take()) w.files[p] = e.contents;
      out.push_back(std::move(w));
    }
  };
  for (const auto& [at, path, contents] : reqs) {
    // A request arriving exactly at the deadline is taken in before it fires.
    if (auto due = s.deadline(); due && *due < t0 + at) write_due(t0 + at - 1ns);
    s.on_write(t0 + at, path, contents);
  }
  write_due(t0 + until);
  return out;
}

TEST(JsonWriteScheduleTest, CoalescesWithinTheQuietPeriod) {
  auto w = simulate({{0ms, "a.json", "1"}, {100ms, "a.json", "2"}}, 10s);
  ASSERT_EQ(w.size(), 1u);
  // The second request restarts the quiet period of 250 ms: 100 + 250 = 350.
  EXPECT_EQ(w[0].at, 350ms);
  EXPECT_EQ(w[0].files, (std::map<fs::path, std::string>{{"a.json", "2"}}));
}

TEST(JsonWriteScheduleTest, TwoPathsShareOneWriteOut) {
  auto w = simulate({{0ms, "a.json", "A"}, {200ms, "b.json", "B"}}, 10s);
  ASSERT_EQ(w.size(), 1u);
  // The quiet period is shared by all paths, so b.json at 200 ms also delays a.json, to 200 + 250
  // = 450.
  EXPECT_EQ(w[0].at, 450ms);
  EXPECT_EQ(w[0].files, (std::map<fs::path, std::string>{{"a.json", "A"}, {"b.json", "B"}}));
}

TEST(JsonWriteScheduleTest, ContinuousStreamIsWrittenEveryTwoSeconds) {
  std::vector<std::tuple<std::chrono::milliseconds, fs::path, std::string>> reqs;
  for (int i = 0; i < 50; ++i) reqs.emplace_back(std::chrono::milliseconds(i * 100), "a.json", std::to_string(i));
  auto w = simulate(reqs, 10s);
  // Requests every 100 ms keep pushing the quiet period back, so a limit of 2000 ms after a
  // batch's first request applies. The first batch runs from 0 to 2000. The next starts with
  // request 21 at 2100 and is due at 4100. The third starts at 4200, but requests end at 4900, so
  // the quiet period closes it at 4900 + 250 = 5150.
  ASSERT_EQ(w.size(), 3u);
  EXPECT_EQ(w[0].at, 2000ms);
  EXPECT_EQ(w[0].files.at("a.json"), "20");  // the request due at that moment is taken in
  EXPECT_EQ(w[1].at, 4100ms);
  EXPECT_EQ(w[1].files.at("a.json"), "41");
  EXPECT_EQ(w[2].at, 5150ms);
  EXPECT_EQ(w[2].files.at("a.json"), "49");
}

TEST(JsonWriteScheduleTest, FailedWriteIsRetriedOnceUnlessNewerContentsCame) {
  const TP t0{};
  JsonWriteSchedule s;
  s.on_write(t0, "a.json", "1");
  s.on_write(t0, "b.json", "x");
  auto first = s.take();
  EXPECT_FALSE(s.deadline());
  // This arrives while the earlier contents are out being written, so the failed "x" must not
  // replace it when it is put back.
  s.on_write(t0 + 10ms, "b.json", "newer");
  // The answer is the number of entries given up. Nothing is dropped on a first failure.
  EXPECT_EQ(s.put_back_failed(t0 + 20ms, std::move(first)), 0u);
  ASSERT_EQ(s.size(), 2u);
  // Putting back restarts the quiet period from its own time, 20 ms, not from the newer request at
  // 10 ms.
  EXPECT_EQ(*s.deadline(), t0 + 20ms + 250ms);
  auto second = s.take();
  EXPECT_EQ(second.at("a.json").contents, "1");
  EXPECT_EQ(second.at("b.json").contents, "newer");
  // Newer contents start with a clean failure count and so have a retry of their own.
  EXPECT_EQ(second.at("b.json").failures, 0);
  // a.json fails again: dropped; b.json failing for the first time stays.
  EXPECT_EQ(s.put_back_failed(t0 + 300ms, std::move(second)), 1u);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s.take().begin()->first, "b.json");
}

// A write step that records calls and can be told to fail.
struct RecordingWrite {
  // The write step runs on the writer's thread, so this guards both the calls and the failure
  // counter.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<fs::path, std::string>> calls;
  int fail_first = 0;

  // The returned function keeps a pointer to this object, which therefore has to outlive the
  // writer. The tests declare it first for that reason.
  JsonWriteSchedule::WriteFn fn() {
    return [this](const fs::path& p, std::string_view c) {
      std::lock_guard lock(mu);
      calls.emplace_back(p, std::string(c));
      cv.notify_all();
      // The call is recorded before it fails, so the count covers attempts, not successes.
      if (fail_first > 0) {
        --fail_first;
        return false;
      }
      return true;
    };
  }
  bool wait_for_calls(size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 10s, [&] { return calls.size() >= n; });
  }
  size_t count() {
    std::lock_guard lock(mu);
    return calls.size();
  }
};

TEST(DebouncedJsonWriterTest, QuietPeriodWritesWithoutFlush) {
  RecordingWrite rec;
  DebouncedJsonWriter writer(rec.fn());
  writer.enqueue("a.json", "1");
  writer.enqueue("a.json", "2");
  ASSERT_TRUE(rec.wait_for_calls(1));
  EXPECT_EQ(rec.calls.back().second, "2");
}

TEST(DebouncedJsonWriterTest, FlushWritesBeforeReplying) {
  TempDir d;
  DebouncedJsonWriter writer;
  writer.enqueue(d / "cache_index.json", R"({"v":1})");
  writer.enqueue(d / "cache_index.json", R"({"v":2})");
  ASSERT_TRUE(writer.flush(5s));
  EXPECT_EQ(testing::read_text(d / "cache_index.json"), R"({"v":2})");
  EXPECT_FALSE(writer.has_pending_write());
}

TEST(DebouncedJsonWriterTest, FlushOfEmptyTableTouchesNothing) {
  RecordingWrite rec;
  DebouncedJsonWriter writer(rec.fn());
  EXPECT_TRUE(writer.flush(5s));
  EXPECT_EQ(rec.count(), 0u);
}

TEST(DebouncedJsonWriterTest, FailedWriteRetriedOnceThenDropped) {
  struct Case {
    int failures;
    size_t calls;
  };
  // With one failure the retry succeeds; with five the retry fails too and the entry is dropped.
  // Both make two calls, and flush answers true either way, so its result doesn't tell whether the
  // contents were written.
  for (const Case c : {Case{1, 2}, Case{5, 2}}) {
    RecordingWrite rec;
    rec.fail_first = c.failures;
    DebouncedJsonWriter writer(rec.fn());
    writer.enqueue("a.json", "1");
    ASSERT_TRUE(writer.flush(5s));
    EXPECT_EQ(rec.count(), c.calls) << c.failures;
    EXPECT_FALSE(writer.has_pending_write()) << c.failures;
  }
}

TEST(DebouncedJsonWriterTest, FailedTimedWriteIsRetriedByTheTimer) {
  RecordingWrite rec;
  rec.fail_first = 1;
  DebouncedJsonWriter writer(rec.fn());
  writer.enqueue("a.json", "1");
  // No flush is called, so the second call can only come from the writer's own timing.
  ASSERT_TRUE(rec.wait_for_calls(2));
  EXPECT_EQ(rec.calls[1], (std::pair<fs::path, std::string>{"a.json", "1"}));
}

TEST(DebouncedJsonWriterTest, EndingTheWriterWritesWhatIsPending) {
  RecordingWrite rec;
  {
    DebouncedJsonWriter writer(rec.fn());
    writer.enqueue("a.json", "last");
  }
  // The destructor returns only after the pending contents are written, so the count can be
  // checked straight away.
  ASSERT_EQ(rec.count(), 1u);
  EXPECT_EQ(rec.calls[0].second, "last");
}

TEST(DebouncedJsonWriterTest, WriteNowSupersedesOlderPendingContentsAndAnswersTheOutcome) {
  RecordingWrite rec;
  DebouncedJsonWriter writer(rec.fn());
  writer.enqueue("index.json", "older");
  writer.enqueue("other.json", "o");
  // Only the named file is written; other.json stays pending until the flush below.
  EXPECT_TRUE(writer.write_now("index.json", "newer", 5s));
  ASSERT_EQ(rec.count(), 1u) << "written at once, without waiting for the quiet period";
  EXPECT_EQ(rec.calls[0], (std::pair<fs::path, std::string>{"index.json", "newer"}));
  ASSERT_TRUE(writer.flush(5s));
  ASSERT_EQ(rec.count(), 2u) << "the older contents of the same file are never written after it";
  EXPECT_EQ(rec.calls[1].first, "other.json");

  // A failure is the caller's to handle: answered, and not tried again.
  rec.fail_first = 1;
  EXPECT_FALSE(writer.write_now("index.json", "lost", 5s));
  ASSERT_TRUE(writer.flush(5s));
  EXPECT_EQ(rec.count(), 3u);
  EXPECT_FALSE(writer.has_pending_write());
}

TEST(WriteJsonAtomicallyTest, TempNamesAndFailures) {
  TempDir d;
  const std::string pid = std::to_string(platform::current_process_id());
  // The temporary file lies in the target's own folder, so the rename stays within one file
  // system. A path without a file name falls back to "index".
  EXPECT_EQ(platform::atomic_temp_path(d / "local_videos_index.json"),
            d / ("local_videos_index.json." + pid + ".tmp"));
  EXPECT_EQ(platform::atomic_temp_path(d.path() / ""), d / ("index." + pid + ".tmp"));

  // A stale temporary file of an earlier process with our id is replaced.
  testing::write_text(d / ("x.json." + pid + ".tmp"), "stale");
  ASSERT_TRUE(write_json_atomically(d / "x.json", "{}"));
  EXPECT_EQ(testing::read_text(d / "x.json"), "{}");
  EXPECT_FALSE(fs::exists(d / ("x.json." + pid + ".tmp")));

  // The folder does not exist: nothing is written, nothing is left.
  EXPECT_FALSE(write_json_atomically(d / "missing" / "x.json", "{}"));
  EXPECT_FALSE(fs::exists(d / "missing"));

  // The rename fails (a folder in the way): the temporary file is removed.
  fs::create_directories(d / "taken.json" / "inner");
  EXPECT_FALSE(write_json_atomically(d / "taken.json", "{}"));
  EXPECT_FALSE(fs::exists(d / ("taken.json." + pid + ".tmp")));
}

// The temporary name depends only on the target and the process id, so all writes to this file
// share it, from whichever thread. Two overlapping writes would disturb each other's file unless
// they are kept apart.
TEST(WriteJsonAtomicallyTest, DirectWritesAndTheWriterNeverCollide) {
  TempDir d;
  const fs::path target = d / "cache_index.json";
  DebouncedJsonWriter writer;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 30; ++i) {
        const std::string body = "{\"t\":" + std::to_string(t) + ",\"i\":" + std::to_string(i) + "}";
        if (!write_json_atomically(target, body)) ++failures;
        writer.enqueue(target, body);
        // Flushing at rounds 0, 10 and 20 makes the writer's thread write in between the direct
        // writes of the four threads.
        if (i % 10 == 0) writer.flush(5s);
      }
    });
  for (auto& th : threads) th.join();
  ASSERT_TRUE(writer.flush(5s));
  EXPECT_EQ(failures.load(), 0);
  // Which thread comes last isn't fixed, so only the shape of a whole document is checked, not its
  // numbers.
  const std::string last = testing::read_text(target);
  EXPECT_TRUE(last.starts_with("{\"t\":") && last.ends_with("}")) << last;
  // A leftover temporary file would show up here as a second entry.
  for (const auto& e : fs::directory_iterator(d.path())) EXPECT_EQ(e.path(), target);
}

}  // namespace
}  // namespace calyvane
