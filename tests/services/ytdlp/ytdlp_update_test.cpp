/*
 * Checks how yt-dlp is kept up to date: when a check is due, how its result is stored, how an
 * update runs and is undone, and how the background loop repeats it. UpdateFixture supplies a
 * private copy of the fake program, a VideoState that locates it and a fixed clock, while
 * FakeYtdlpScope decides how the update behaves. The update_guard in VideoState holds the single
 * permit that runs compete for, so the tests also look at whether it comes back. Results land in
 * the settings under "ytdlpUpdate", where the status command and the schedule find them.
 */
#include "services/ytdlp/ytdlp_update.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>

#include "services/video_state.hpp"
#include "services/ytdlp/ytdlp_locate.hpp"
#include "support/command_harness.hpp"
#include "support/fake_ytdlp.hpp"
#include "support/log_capture.hpp"

namespace calyvane {
namespace {

using namespace std::chrono_literals;
using testing::FakeYtdlpScope;

// The clock used throughout, in seconds; recorded checks appear in the JSON as 1800000000.
constexpr std::int64_t kUpdateNow = 1'800'000'000;

// Due means that at least 86400 seconds have passed since the recorded check, or that none is
// recorded.
TEST(YtdlpUpdateSchedule, DueFromADayOnAndNeverForAStampInTheFuture) {
  struct Case {
    std::optional<std::uint64_t> checked;
    bool due;
  };
  // With the clock at 1800000000, a check at 1799913600 is exactly a day old and due, and one a
  // second later is not. The stamp is unsigned, so a future one must not wrap round into a huge
  // age.
  const Case cases[] = {
      {std::nullopt, true},
      {kUpdateNow - 86399, false},
      {kUpdateNow - 86400, true},
      {0, true},
      {kUpdateNow, false},
      {kUpdateNow + 86400 * 10, false},  // the clock was set back
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ytdlp_update_due(YtDlpUpdateStatus{c.checked, "2024.01.01"}, kUpdateNow), c.due)
        << (c.checked ? std::to_string(*c.checked) : "none");
  }
}

// A stored record that is damaged must not stop the program; it reads as if nothing had been
// checked, which makes an update due.
TEST(YtdlpUpdateStatusForm, WrongShapesReadAsEmptyAndBothKeysAreWritten) {
  struct Case {
    const char* stored;
    YtDlpUpdateStatus status;
  };
  // An absent or null key empties only its own field. A key of the wrong type empties the whole
  // record: "1700000000" as a string also drops the valid version beside it.
  const Case cases[] = {
      {R"({"lastChecked": 1700000000, "lastVersion": "2024.03.10", "other": 1})", {1700000000, "2024.03.10"}},
      {R"({"lastChecked": null})", {}},
      {R"({"lastVersion": "2024.03.10"})", {std::nullopt, "2024.03.10"}},
      {R"({"lastChecked": "1700000000", "lastVersion": "2024.03.10"})", {}},
      {R"({"lastChecked": -5, "lastVersion": "2024.03.10"})", {}},
      {R"({"lastChecked": 1.5})", {}},
      {R"({"lastChecked": 1, "lastVersion": 2})", {}},
      {R"([1, "x"])", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ytdlp_update_status_from_json(nlohmann::json::parse(c.stored)), c.status) << c.stored;
  EXPECT_EQ(ytdlp_update_status_to_json({}), nlohmann::json::parse(R"({"lastChecked": null, "lastVersion": null})"));
}

// A copy of the fake yt-dlp that belongs to us (or, with `foreign`, to
// somebody else, as a system-wide install does), with its version file.
struct UpdateFixture {
  testing::CommandHarness harness;
  // The two paths below are built from dir, so it has to stay declared before them.
  testing::TempDir dir;
  std::filesystem::path program = dir.path() / "yt-dlp";
  std::filesystem::path version = dir.path() / "version";
  // Held by pointer because it is set in the constructor body, once the version file exists.
  std::unique_ptr<testing::ScopedEnv> version_env;
  // Shared ownership lets a test hand the same state to the shell and still look at its guard.
  std::shared_ptr<VideoState> state;
  SelfUpdateOptions options;

  explicit UpdateFixture(bool foreign = false) {
    // An update replaces the program file, so it works on a copy and never on the fake that the
    // other tests run.
    std::filesystem::copy_file(testing::fake_ytdlp_path(), program);
    std::ofstream(version) << "2023.03.04\n";
    version_env = std::make_unique<testing::ScopedEnv>("FAKE_YTDLP_VERSION", version.string());
    // Giving the file to another user needs privileges. Where chown is refused, the program loses
    // its write permission instead, and the update has to answer in the same way.
    if (foreign && ::chown(program.c_str(), 65534, 65534) != 0) {
      std::filesystem::permissions(program, std::filesystem::perms::owner_exec | std::filesystem::perms::owner_read |
                                                std::filesystem::perms::group_read | std::filesystem::perms::others_read);
    }
    // The path is captured by value, so the locator does not depend on the fixture's members.
    state = std::make_shared<VideoState>([p = program] { return std::optional<std::filesystem::path>(p); });
    options.now = [] { return kUpdateNow; };
  }
};

TEST(YtdlpSelfUpdate, SuccessRecordsTheNewVersionAndTheTime) {
  UpdateFixture f;
  FakeYtdlpScope fake("update");
  auto r = run_ytdlp_self_update(f.state.get(), f.options);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, "2026.11.30");
  // The returned version, the saved record and the status command must all tell the same story.
  EXPECT_EQ(f.harness.saved()["ytdlpUpdate"], nlohmann::json::parse(R"({"lastChecked": 1800000000, "lastVersion": "2026.11.30"})"));
  EXPECT_EQ(f.harness.call("get_ytdlp_update_status"),
            testing::ok(nlohmann::json::parse(R"({"lastChecked": 1800000000, "lastVersion": "2026.11.30"})")));
  EXPECT_FALSE(std::filesystem::exists(ytdlp_update_backup_path(f.program))) << "the copy went with the success";
}

// An update cut off between its two renames (the time limit kills it) or
// one that puts a program in place that cannot run: yt-dlp works afterwards
// as it did before, and nothing of the attempt is left beside it.
TEST(YtdlpSelfUpdate, ACutOffOrBrokenUpdateLeavesTheProgramAsItWas) {
  struct Case {
    const char* scenario;
    // One second ends the scenario that does not finish by itself. The broken one gets 300
    // seconds, so its own failure and not the limit decides the error.
    std::chrono::seconds limit;
    std::string error;
  };
  const Case cases[] = {
      {"update-killed", 1s, "[E_YTDLP_TIMEOUT] self-update timed out"},
      {"update-broken", 300s, "[E_YTDLP_SPAWN] Permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    UpdateFixture f;
    FakeYtdlpScope fake(c.scenario);
    f.options.limit = c.limit;
    EXPECT_EQ(run_ytdlp_self_update(f.state.get(), f.options).error(), c.error);
    // Asking for the version runs the program, which proves that the restored file can be executed
    // and not merely that it exists.
    auto version = ytdlp_version(f.program);
    ASSERT_TRUE(version.has_value()) << version.error().text();
    EXPECT_EQ(*version, "2023.03.04");
    // Two leftovers are possible: the .old file of yt-dlp's own updater and the backup made on
    // this side.
    EXPECT_FALSE(std::filesystem::exists(f.program.string() + ".old"));
    EXPECT_FALSE(std::filesystem::exists(ytdlp_update_backup_path(f.program)));
    // A permit lost on the failure path would block later updates for as long as this state lives.
    EXPECT_TRUE(f.state->update_guard.try_acquire().has_value());
  }
}

// What an update interrupted with the application itself left behind is
// put back when yt-dlp is next located.
TEST(YtdlpSelfUpdate, WhatAnInterruptedUpdateLeftIsPutBackWhenLocated) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    // The folder before the call; broken matters only together with program.
    bool program, broken, old, backup;  // what is there before
    bool old_after, backup_after;
  };
  // The backup is preferred to the .old file: with a broken program and both copies, the backup is
  // used up and .old stays. Without a backup, .old is moved into place. Beside a working program
  // the backup is deleted as stale, but .old is left alone.
  const Case cases[] = {
      {"only the .old of yt-dlp's updater", false, false, true, false, false, false},
      {"a broken program and both copies", true, true, true, true, true, false},
      {"a program that cannot run and an .old", true, true, true, false, false, false},
      {"a working program and a stale copy", true, false, false, true, false, false},
      {"a working program and an .old", true, false, true, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const auto program = dir.path() / "yt-dlp";
    if (c.program && c.broken) std::ofstream(program) << "not a program\n";
    if (c.program && !c.broken) fs::copy_file(testing::fake_ytdlp_path(), program);
    if (c.old) fs::copy_file(testing::fake_ytdlp_path(), program.string() + ".old");
    if (c.backup) fs::copy_file(testing::fake_ytdlp_path(), ytdlp_update_backup_path(program));
    // Locating is what triggers the repair, and the answer is the usual path even when only the
    // .old file was there before.
    EXPECT_EQ(locate_ytdlp_binary(program), program);
    auto version = ytdlp_version(program);
    ASSERT_TRUE(version.has_value()) << version.error().text();
    EXPECT_EQ(*version, "2023.03.04");
    EXPECT_EQ(fs::exists(program.string() + ".old"), c.old_after);
    EXPECT_EQ(fs::exists(ytdlp_update_backup_path(program)), c.backup_after);
  }
}

TEST(YtdlpSelfUpdate, FailedBackgroundAttemptCountsAsACheckAndKeepsTheVersion) {
  UpdateFixture f;
  // An old stamp and an old version are stored first, so the test can see that one is replaced and
  // the other kept.
  ASSERT_TRUE(write_ytdlp_update_status({1, "2020.01.01"}).has_value());
  FakeYtdlpScope fake("update-fail");
  testing::LogCapture logs;
  // The task returns nothing: a failure becomes a warning in the log and a fresh check time, which
  // puts the next attempt off by a day.
  ytdlp_update_task(f.state.get(), f.options);
  EXPECT_EQ(read_ytdlp_update_status(), (YtDlpUpdateStatus{kUpdateNow, "2020.01.01"}));
  EXPECT_EQ(logs.messages(log::Level::Warn, "YTDLP"),
            (std::vector<std::string>{"yt-dlp self-update skipped: [E_YTDLP_FAILED] ERROR: Unable to write to "
                                      "/opt/yt-dlp; Permission denied"}));
  // The permit came back with the failure.
  EXPECT_TRUE(f.state->update_guard.try_acquire().has_value());
}

TEST(YtdlpSelfUpdate, OnePermitOnly) {
  UpdateFixture f;
  FakeYtdlpScope fake("update");
  // The test takes the permit itself and so plays the part of an update in progress.
  auto held = f.state->update_guard.try_acquire();
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(run_ytdlp_self_update(f.state.get(), f.options).error(), "busy: an update is already running");
  // The command gets its VideoState from the shell, so the state whose permit is held must be
  // managed there before the call.
  f.harness.shell().state().manage(f.state);
  EXPECT_EQ(f.harness.call("update_ytdlp_now"),
            testing::err("[E_YTDLP_UPDATE_FAILED] busy: an update is already running"));
  EXPECT_TRUE(fake.args().empty()) << "no second yt-dlp was started";
  EXPECT_FALSE(f.harness.saved().contains("ytdlpUpdate")) << "the command records no check";
}

TEST(YtdlpSelfUpdate, FailuresCarryTheirReason) {
  {
    UpdateFixture f;
    FakeYtdlpScope fake("update-slow");
    f.options.limit = 1s;
    EXPECT_EQ(run_ytdlp_self_update(f.state.get(), f.options).error(), "[E_YTDLP_TIMEOUT] self-update timed out");
  }
  {
    UpdateFixture f;
    // A locator that finds no program; the command puts its own code in front of the inner error,
    // hence the two codes in a row.
    auto none = std::make_shared<VideoState>([] { return std::optional<std::filesystem::path>(); });
    f.harness.shell().state().manage(none);
    EXPECT_EQ(f.harness.call("update_ytdlp_now"), testing::err("[E_YTDLP_UPDATE_FAILED] [E_YTDLP_NOT_FOUND]"));
  }
  // A missing state is answered with an error instead of being dereferenced.
  EXPECT_EQ(run_ytdlp_self_update(nullptr).error(), "video state unavailable");
}

TEST(YtdlpSelfUpdate, SystemWideYtdlpIsNeverUpdatedFromHere) {
  UpdateFixture f(/*foreign=*/true);
  FakeYtdlpScope fake("update");
  auto r = run_ytdlp_self_update(f.state.get(), f.options);
  // Ownership is examined before anything is started, so the refusal names the program and the
  // fake records no arguments.
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), f.program.string() +
                           " is not this user's to replace (installed for the whole system); update it with the "
                           "system's package manager");
  EXPECT_TRUE(fake.args().empty()) << "\"-U\" was not run";
}

TEST(YtdlpUpdateLoop, FirstCheckRunsAtOnceAndOnlyWhenDue) {
  // Guards the counters and the stored status, which the hooks change on the loop's thread while
  // the test waits on them.
  std::mutex mu;
  std::condition_variable cv;
  int started = 0;
  int checks = 0;
  YtDlpUpdateStatus stored;  // nothing recorded: due
  YtdlpUpdateLoop::Hooks hooks;
  hooks.read_status = [&] {
    std::lock_guard lock(mu);
    ++checks;
    cv.notify_all();
    return stored;
  };
  hooks.now = [] { return kUpdateNow; };
  hooks.start_update = [&] {
    std::lock_guard lock(mu);
    ++started;
    stored.last_checked = kUpdateNow;  // the update records its check
  };
  // A short period lets several rounds pass within the test.
  hooks.period = 20ms;
  {
    YtdlpUpdateLoop loop(hooks);
    std::unique_lock lock(mu);
    // The first check finds nothing recorded and starts the update; the later ones see the stamp
    // it stored and must start nothing. Waiting for four checks gives a second start the chance to
    // show itself.
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return checks >= 4; }));
  }
  // Read without the lock, which relies on the loop having ended its thread when it was destroyed.
  // The lock above is declared after the loop and therefore released before that.
  EXPECT_EQ(started, 1);
}

}  // namespace
}  // namespace calyvane
