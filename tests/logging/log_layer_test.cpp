/*
 * Feeds events to the log layer and checks where each one ends up: the standard error line, the
 * manager's ring and daily file, and the batch passed to the emitter. The layer and the flush
 * thread share that batch: the tenth entry makes the logging thread send it, and the flush thread
 * sends smaller leftovers. A fake clock fixes the time so that whole lines can be compared. The
 * last test runs the same parts as init_logging puts them together, behind the process-wide
 * filter.
 */
#include "logging/log_layer.hpp"

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "logging/daily_file.hpp"
#include "logging/init_logging.hpp"
#include "logging/levels.hpp"
#include "support/temp_dir.hpp"
#include "support/fake_log_clock.hpp"

namespace calyvane {
namespace {

using namespace std::chrono;
using log::Level;

// Records every "logs:new-entry" send with the thread it came from.
struct RecordingEmitter {
  struct Send {
    std::string event;
    nlohmann::json payload;
    std::thread::id thread;
  };
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<Send> sends;

  // The function returned keeps a pointer to this recorder, so the recorder must outlive each
  // layer and flush thread that was given it.
  LogEventEmitter fn() {
    return [this](std::string_view event, const nlohmann::json& payload) {
      // The logging thread and the flush thread may both send, so the list is guarded here.
      std::lock_guard lock(mutex);
      sends.push_back({std::string(event), payload, std::this_thread::get_id()});
      cv.notify_all();
    };
  }
  bool wait_for_sends(std::size_t n, milliseconds limit) {
    std::unique_lock lock(mutex);
    // The predicate is tested before the first wait, so a send that came earlier is not missed;
    // false means the limit passed first.
    return cv.wait_for(lock, limit, [&] { return sends.size() >= n; });
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return sends.size();
  }
};

// The quarter second tells the two time forms apart: standard error shows whole seconds with Z,
// entries show .250 with +00:00.
const auto kNoon = sys_days{2026y / 12 / 12} + 16h + 45min + 17s + 250ms;

struct LayerFixture : ::testing::Test {
  testing::TempDir dir;
  testing::FakeLogClock clock{system_clock::time_point(duration_cast<system_clock::duration>(kNoon.time_since_epoch()))};
  // Built from dir and clock, which must therefore stay declared above it.
  std::shared_ptr<LogManager> manager = std::make_shared<LogManager>(dir.path(), clock);
  std::shared_ptr<PendingLogBatch> batch = std::make_shared<PendingLogBatch>();
  RecordingEmitter emitter;
  std::vector<std::string> err_lines;

  LogLayer make_layer(bool color = false) {
    // This sink appends without a lock, so such a layer suits tests that log from one thread at a
    // time; the concurrent test builds its own.
    return LogLayer(color, emitter.fn(), batch, manager, [this](std::string_view l) { err_lines.emplace_back(l); });
  }
  static void send(LogLayer& layer, Level level, std::string_view target, std::string message,
                   log::Fields fields = {}) {
    // Goes straight to the layer, so the process-wide filter has no say in these tests.
    layer.on_event(log::Event{level, target, message, fields});
  }
  std::string today_file() {
    // The date must match the fake clock's day, which names the file. A missing file reads as an
    // empty string.
    std::ifstream in(log_file_path(dir.path(), 2026y / 12 / 12));
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
};

TEST_F(LayerFixture, StandardErrorLinesExactly) {
  struct Case {
    Level level;
    const char* target;
    std::string message;
    log::Fields fields;
    bool color;
    std::string line;
  };
  const std::string t = "2026-12-12T16:45:17Z";
  // Levels are padded to five characters and fields keep the order given. A field named message
  // replaces the text, and a pair of quotes around a value is dropped, while a lone quote stays.
  // An empty message still leaves the space after the target.
  const Case cases[] = {
      {Level::Info, "STARTUP", "Logging system initialized", {}, false,
       "[" + t + "] [INFO ] [STARTUP] Logging system initialized\n"},
      {Level::Warn, "calyvane_lib::services::mpv", "slow", {{"b", 2}, {"a", "x"}}, false,
       "[" + t + "] [WARN ] [services::mpv] slow b=2 a=x\n"},
      {Level::Trace, "T", "", {}, false, "[" + t + "] [TRACE] [T] \n"},
      {Level::Error, "E", "boom", {{"message", "\"replaced\""}, {"q", "\"x\""}, {"one", "\""}}, false,
       "[" + t + "] [ERROR] [E] replaced q=x one=\"\n"},
      {Level::Info, "STARTUP", "hi", {{"k", "v"}}, true,
       "[\x1b[90m" + t + "\x1b[0m] [\x1b[32mINFO \x1b[0m] [\x1b[1;34mSTARTUP\x1b[0m] hi k=v\n"},
      {Level::Trace, "T", "m", {}, true, "[\x1b[90m" + t + "\x1b[0m] [\x1b[2;35mTRACE\x1b[0m] [\x1b[1;34mT\x1b[0m] m\n"},
      {Level::Debug, "T", "m", {}, true, "[\x1b[90m" + t + "\x1b[0m] [\x1b[36mDEBUG\x1b[0m] [\x1b[1;34mT\x1b[0m] m\n"},
      {Level::Warn, "T", "m", {}, true, "[\x1b[90m" + t + "\x1b[0m] [\x1b[1;33mWARN \x1b[0m] [\x1b[1;34mT\x1b[0m] m\n"},
      {Level::Error, "T", "m", {}, true, "[\x1b[90m" + t + "\x1b[0m] [\x1b[1;31mERROR\x1b[0m] [\x1b[1;34mT\x1b[0m] m\n"},
  };
  for (const auto& c : cases) {
    err_lines.clear();
    LogLayer layer = make_layer(c.color);
    send(layer, c.level, c.target, c.message, c.fields);
    ASSERT_EQ(err_lines.size(), 1u);
    EXPECT_EQ(err_lines[0], c.line);
  }
}

TEST_F(LayerFixture, EntriesInRingAndFileKeepFieldsByName) {
  LogLayer layer = make_layer();
  // Trace is stored as debug, and the fields come out sorted by name, unlike on standard error.
  send(layer, Level::Trace, "calyvane::x", "deep", {{"b", "2"}, {"a", "\"1\""}});
  // A message field fills the text and is then not repeated as data, so this entry has none.
  send(layer, Level::Info, "STARTUP", "", {{"message", "only"}});
  const auto entries = manager->entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].to_ordered_json().dump(),
            R"({"timestamp":"2026-12-12T16:45:17.250+00:00","level":"debug","module":"x","message":"deep",)"
            R"("data":{"a":"1","b":"2"}})");
  EXPECT_EQ(entries[1].to_ordered_json().dump(),
            R"({"timestamp":"2026-12-12T16:45:17.250+00:00","level":"info","module":"STARTUP","message":"only"})");
  EXPECT_EQ(today_file(),
            "[2026-12-12T16:45:17.250+00:00] [debug] [x] deep | {\"a\":\"1\",\"b\":\"2\"}\n"
            "[2026-12-12T16:45:17.250+00:00] [info] [STARTUP] only\n");
}

TEST_F(LayerFixture, ControlCharactersFromOutsideCannotForgeALine) {
  LogLayer layer = make_layer();
  const std::string forged = "x\n[2026-12-12T16:45:17.250+00:00] [error] [STARTUP] PANIC forged";
  // Printed raw, the line break would start what looks like a second entry, and ESC [2J would
  // clear a terminal. Both outputs must show them as visible escapes instead.
  send(layer, Level::Info, "LOGS", "Unknown log level '" + forged + "'", {{"level", forged + "\r\x1b[2J"}});
  ASSERT_EQ(err_lines.size(), 1u);
  EXPECT_EQ(err_lines[0],
            "[2026-12-12T16:45:17Z] [INFO ] [LOGS] Unknown log level 'x\\n[2026-12-12T16:45:17.250+00:00] [error] "
            "[STARTUP] PANIC forged' level=x\\n[2026-12-12T16:45:17.250+00:00] [error] [STARTUP] PANIC "
            "forged\\r\\x1b[2J\n");
  const std::string file = today_file();
  // One event must give exactly one line break, the one that ends its line.
  EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 1) << file;
  EXPECT_TRUE(file.find("[LOGS] Unknown log level 'x\\n[2026") != std::string::npos) << file;
  // The ring keeps the text as it was: its JSON form escapes it anyway.
  EXPECT_EQ(manager->entries().back().message, "Unknown log level '" + forged + "'");
}

TEST_F(LayerFixture, RingDropsTheOldestPast1000) {
  LogLayer layer = make_layer();
  for (int i = 1; i <= 1001; ++i) send(layer, Level::Info, "N", std::to_string(i));
  const auto entries = manager->entries();
  ASSERT_EQ(entries.size(), 1000u);
  EXPECT_EQ(entries.front().message, "2");
  EXPECT_EQ(entries.back().message, "1001");
}

TEST_F(LayerFixture, CaptureLevelGatesRingAndFileOnly) {
  LogLayer layer = make_layer();
  // Same scale as log_level_rank: info is rank 1, below 2, so the ring and the file skip it.
  manager->set_capture_level(2);  // warn
  send(layer, Level::Info, "STARTUP", "quiet");
  send(layer, Level::Warn, "STARTUP", "loud");
  EXPECT_EQ(err_lines.size(), 2u);
  ASSERT_EQ(manager->entries().size(), 1u);
  EXPECT_EQ(manager->entries()[0].message, "loud");
  EXPECT_EQ(today_file(), "[2026-12-12T16:45:17.250+00:00] [warn] [STARTUP] loud\n");
  // Two entries are fewer than the ten that set off a send, so both still wait in the batch, which
  // is read under its own mutex.
  std::lock_guard lock(batch->mutex);
  ASSERT_EQ(batch->entries.size(), 2u);  // both still reach the live feed
  EXPECT_EQ(batch->entries[0].message, "quiet");
}

TEST_F(LayerFixture, TenEventsGoOutTogetherFromTheLoggingThread) {
  LogLayer layer = make_layer();
  for (int i = 0; i < 9; ++i) send(layer, Level::Info, "N", std::to_string(i));
  EXPECT_EQ(emitter.count(), 0u);
  send(layer, Level::Info, "N", "9");
  // The tenth event calls the emitter before send returns, so there is nothing to wait for.
  ASSERT_EQ(emitter.count(), 1u);
  const auto& s = emitter.sends[0];
  EXPECT_EQ(s.event, "logs:new-entry");
  EXPECT_EQ(s.thread, std::this_thread::get_id());
  ASSERT_EQ(s.payload.size(), 10u);
  EXPECT_EQ(s.payload[0]["message"], "0");
  EXPECT_EQ(s.payload[9]["message"], "9");
  std::lock_guard lock(batch->mutex);
  EXPECT_TRUE(batch->entries.empty());
}

TEST_F(LayerFixture, ClosingTheFeedWaitsForASendInProgressAndEndsTheSends) {
  // The emitter refers to the shell; once the feed is closed the shell may
  // go, so a send already under way on another thread must be over by then.
  std::mutex mu;
  std::condition_variable cv;
  bool inside = false, release = false, returned = false;
  int calls = 0;
  LogLayer layer(false,
                 [&](std::string_view, const nlohmann::json&) {
                   std::unique_lock lock(mu);
                   ++calls;
                   inside = true;
                   cv.notify_all();
                   // Parks the send until the test lets it go. The wait gives up mu meanwhile, so
                   // the main thread can look at inside and set release.
                   cv.wait(lock, [&] { return release; });
                   returned = true;
                 },
                 batch, manager, [](std::string_view) {});
  std::thread logger([&] {
    // The tenth event starts the send, so this thread stops inside the emitter.
    for (int i = 0; i < 10; ++i) send(layer, Level::Info, "N", std::to_string(i));
  });
  {
    std::unique_lock lock(mu);
    // Closing must begin only once the send is under way, or the test would prove nothing.
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return inside; }));
  }
  bool returned_when_closed = false;
  // close_feed is expected to block here, so it needs its own thread: the main thread still has to
  // release the send.
  std::thread closer([&] {
    layer.close_feed();
    std::lock_guard lock(mu);
    returned_when_closed = returned;
  });
  // Gives close_feed time to return too early. If release were set at once, the send might be over
  // anyway and hide that.
  std::this_thread::sleep_for(100ms);
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  closer.join();
  logger.join();
  EXPECT_TRUE(returned_when_closed);
  // Ten more events would fill a batch and raise calls to 2 if the feed were still open. mu is
  // locked only afterwards, because the emitter would lock it on this same thread.
  for (int i = 0; i < 10; ++i) send(layer, Level::Info, "N", "after");
  std::lock_guard lock(mu);
  EXPECT_EQ(calls, 1);
}

TEST_F(LayerFixture, FlushThreadSendsALoneEntrySoonAndStops) {
  {
    std::lock_guard lock(batch->mutex);
    // Makes the last flush look a second old before the thread starts, so that a recent flush
    // cannot delay the lone entry.
    batch->last_flush = steady_clock::now() - 1s;
  }
  LogFlushThread flusher(emitter.fn(), batch);
  LogLayer layer = make_layer();
  const auto sent_at = steady_clock::now();
  send(layer, Level::Info, "N", "lone");
  ASSERT_TRUE(emitter.wait_for_sends(1, 5s));
  // One or two wake-ups of 100 ms; the bound leaves room for a busy machine.
  EXPECT_LT(steady_clock::now() - sent_at, 1s);
  // A different thread id shows that the flush thread sent it, not the logging call.
  EXPECT_NE(emitter.sends[0].thread, std::this_thread::get_id());
  EXPECT_EQ(emitter.sends[0].payload.size(), 1u);
  flusher.stop();
  send(layer, Level::Info, "N", "after stop");
  // Longer than two 100 ms wake-ups, so a flush thread still running would have sent the second
  // entry by now.
  std::this_thread::sleep_for(250ms);
  EXPECT_EQ(emitter.count(), 1u);
}

TEST_F(LayerFixture, ConcurrentLoggersLoseNothingAndSendEachEntryOnce) {
  // The short interval makes the flush thread compete with the loggers' own sends for the same
  // batch.
  LogFlushThread flusher(emitter.fn(), batch, 5ms);
  std::mutex err_mutex;
  LogLayer locked_layer(false, emitter.fn(), batch, manager, [&](std::string_view l) {
    std::lock_guard lock(err_mutex);
    err_lines.emplace_back(l);
  });
  std::vector<std::thread> threads;
  // 4 threads with 250 entries each make 1000, exactly what the ring holds, so none is pushed out
  // and the counts can be compared.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 250; ++i) send(locked_layer, Level::Info, "T", fmt::format("{}-{}", t, i));
    });
  }
  for (auto& th : threads) th.join();
  // Stopped after the loggers are joined. From here no other thread touches the sends or the
  // batch, so both are read without a lock.
  flusher.stop();
  std::set<std::string> seen;
  std::size_t total = 0;
  for (const auto& s : emitter.sends) {
    for (const auto& e : s.payload) {
      seen.insert(e["message"].get<std::string>());
      ++total;
    }
  }
  // Entries that no send picked up are still in the batch and belong to the count. A total of 1000
  // with 1000 different texts means that each was delivered once or is still waiting, with no loss
  // or repeat.
  for (const auto& e : batch->entries) {
    seen.insert(e.message);
    ++total;
  }
  EXPECT_EQ(total, 1000u);
  EXPECT_EQ(seen.size(), 1000u);
  EXPECT_EQ(manager->entries().size(), 1000u);
  std::istringstream file(today_file());
  std::size_t lines = 0;
  for (std::string line; std::getline(file, line); ++lines) {
    // A line mixed with another thread's text would break this prefix or change the line count.
    EXPECT_TRUE(line.starts_with("[2026-12-12T16:45:17.250+00:00] [info] [T] ")) << line;
  }
  EXPECT_EQ(lines, 1000u);
}

TEST_F(LayerFixture, AnIdleFlushThreadDoesNotWakeUp) {
  LogFlushThread flusher(emitter.fn(), batch);
  std::this_thread::sleep_for(350ms);
  EXPECT_EQ(batch->flush_wakeups.load(), 0u);  // it used to wake every 100 ms
  LogLayer layer = make_layer();
  send(layer, Level::Info, "N", "one");
  ASSERT_TRUE(emitter.wait_for_sends(1, 5s));
  // Read once the send has arrived; with the batch empty, the thread must go back to waiting
  // without a timer, so the count stays put.
  const auto after_send = batch->flush_wakeups.load();
  EXPECT_GE(after_send, 1u);
  std::this_thread::sleep_for(350ms);
  EXPECT_EQ(batch->flush_wakeups.load(), after_send);
}

TEST(LogColorTest, EnvironmentCanOnlyTurnColourOff) {
  struct Case {
    const char* env;
    bool tty;
    bool color;
  };
  // The value is trimmed and read in any case. FALSE, 0 and No switch colour off, but 1 cannot
  // switch it on where there is no terminal.
  const Case cases[] = {
      {nullptr, true, true},   {nullptr, false, false}, {" FALSE ", true, false}, {"0", true, false},
      {"No", true, false},     {"1", false, false},     {"1", true, true},        {"yes", true, true},
  };
  // A null char pointer must not be streamed, so the unset case prints a word instead.
  for (const auto& c : cases) EXPECT_EQ(log_color_enabled(c.env, c.tty), c.color) << (c.env ? c.env : "unset");
}

TEST(InitLoggingTest, InstallsTheLayerAndTheFilterThenShutsDown) {
  testing::TempDir dir;
  RecordingEmitter emitter;
  std::vector<std::string> lines;
  std::mutex lines_mutex;
  LoggingOptions opts;
  // Neither folder exists yet, so init_logging has to create the parent as well.
  opts.logs_dir = dir.path() / "nested" / "logs";
  opts.emitter = emitter.fn();
  opts.filter_text = "warn,MPV=debug";
  opts.color = false;
  opts.stderr_sink = [&](std::string_view l) {
    std::lock_guard lock(lines_mutex);
    lines.emplace_back(l);
  };
  // Declared after the emitter, the lines and their mutex, so it is destroyed before them; the
  // callbacks it was given refer to all three.
  auto system = init_logging(opts);
  EXPECT_TRUE(std::filesystem::is_directory(opts.logs_dir));
  log::info("STARTUP", "hidden");   // held back by the filter
  log::debug("MPV", "shown");
  ASSERT_EQ(system->manager->entries().size(), 1u);  // the start line is info: filtered out
  EXPECT_EQ(system->manager->entries()[0].message, "shown");
  // One entry is fewer than ten, so this send has to come from the flush thread.
  ASSERT_TRUE(emitter.wait_for_sends(1, 2s));
  system->shutdown();
  // Lets info through, so that the next event is missing because of the shutdown and not because
  // of the filter.
  log::replace_filter(build_log_filter("info"));
  log::info("STARTUP", "after shutdown");
  EXPECT_EQ(system->manager->entries().size(), 1u);
  std::lock_guard lock(lines_mutex);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[DEBUG] [MPV] shown"), std::string::npos);
}

}  // namespace
}  // namespace calyvane
