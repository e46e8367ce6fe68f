// The graceful exit with recorded steps (order, the player's bound, the
// writer's limit, one sequence for two quits, legacy mode, a failed detach,
// the teardown before an update), the monitor mode, and the resource usage
// from a process table and from real children.
#include "commands/system.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <utility>
#include <chrono>
#include <mutex>
#include <thread>

#include "commands/resource_usage.hpp"
#include "platform/headless/headless_shell.hpp"
#include "settings/store_helpers.hpp"
#include "support/command_harness.hpp"
#include "support/log_capture.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "ui/settings_window.hpp"

extern char** environ;

namespace calyvane::commands {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Collects step names from the sequence's thread and the player's own thread, hence the lock.
// get() returns a copy, so a test can compare the list while a late step may still add to it.
struct Recorder {
  std::mutex mu;
  std::vector<std::string> calls;
  void add(std::string s) {
    std::lock_guard lock(mu);
    calls.push_back(std::move(s));
  }
  std::vector<std::string> get() {
    std::lock_guard lock(mu);
    return calls;
  }
};

// Runs the real exit sequence on a headless shell with two windows, while the steps that would
// touch players, hosts or the desktop are replaced by ones that only record their name.
class ExitTest : public ::testing::Test {
 protected:
  // The steps capture rec by value and never the fixture, because a player stop that overruns its
  // limit still runs after the test object is gone. writer_limit keeps its default, which is where
  // "flush 5000" in the expected lists comes from.
  std::shared_ptr<CleanupCoordinator> coordinator(std::chrono::milliseconds player_limit = 3000ms,
                                                  std::chrono::milliseconds player_takes = 0ms,
                                                  bool detach_fails = false) {
    CleanupSteps s;
    s.stop_fullscreen_monitor = [rec = rec](shell::Shell&) { rec->add("fullscreen"); };
    s.stop_player = [rec = rec, player_takes](shell::Shell&) -> Result<void> {
      // The sleep comes before the record, so a player that overruns is missing from the list when
      // the sequence returns.
      std::this_thread::sleep_for(player_takes);
      rec->add("player");
      return {};
    };
    s.stop_hosts = [rec = rec](shell::Shell&) -> Result<void> {
      rec->add("hosts");
      // Fails on each call: the sequence has to log a warning and carry on with the detach, not
      // stop here.
      return fail_message("one host would not end");
    };
    s.detach_wallpaper = [rec = rec, detach_fails](shell::Shell&) -> Result<void> {
      rec->add("detach");
      if (detach_fails) return fail_message("not attached");
      return {};
    };
    s.restore_wallpapers = [rec = rec]() -> Result<void> {
      rec->add("restore");
      return {};
    };
    s.mark_clean_shutdown = [rec = rec]() -> Result<void> {
      rec->add("clean");
      return {};
    };
    s.flush_json = [rec = rec](std::chrono::milliseconds limit) {
      rec->add("flush " + std::to_string(limit.count()));
      return true;
    };
    CleanupTiming t;
    t.player_limit = player_limit;
    // Replaces the default pause of 50 ms to keep the tests short.
    t.settle = 1ms;
    return std::make_shared<CleanupCoordinator>(std::move(s), t);
  }

  // Builds and starts the shell. The setup callback puts the coordinator and the window state into
  // the shell's state, where code that gets only the shell, such as teardown_before_update, can
  // find them.
  void start(std::shared_ptr<CleanupCoordinator> c) {
    std::filesystem::create_directories(root.path() / "appdata");
    shell::ShellBuilder b;
    b.invoke_handler(app::dispatch_command);
    b.setup([this, c](shell::Shell& s) -> Result<void> {
      s.state().manage(c);
      s.state().manage(ui);
      // The sequence saves the bounds of "settings" and hides both windows, so both have to exist
      // and be visible first.
      for (const char* label : {"main", "settings"}) {
        shell::WindowOptions o;
        o.label = label;
        o.visible = true;
        o.size = {800, 600};
        if (auto w = s.create_window(o); !w) return fail(w.error());
      }
      return {};
    });
    sh = std::make_unique<shell::HeadlessShell>(std::move(b), shell::HeadlessOptions{{1, 1}});
    ASSERT_TRUE(sh->start());
  }

  // Order matters: env reads root.path() in its initializer, so root has to come first. sh is
  // declared last and so destroyed first, while the data folder and the variables are still in
  // place.
  testing::TempDir root;
  testing::ScopedEnv env{"CALYVANE_DATA_DIR", root.path().string()};
  // Cleared so that a value from the developer's own environment cannot switch these tests to
  // legacy mode.
  testing::ScopedEnv host_mode{"CALYVANE_LEGACY_WALLPAPER", std::nullopt};
  std::shared_ptr<SettingsWindowUiState> ui = std::make_shared<SettingsWindowUiState>();
  // Shared with the steps: an overrunning stop outlives the test.
  std::shared_ptr<Recorder> rec = std::make_shared<Recorder>();
  std::unique_ptr<shell::HeadlessShell> sh;
};

// The other tests shorten player_limit and settle, so the shipped defaults are checked only here.
TEST(CleanupTiming, BoundsAreThreeAndFiveSeconds) {
  CleanupTiming t;
  EXPECT_EQ(t.player_limit, 3000ms);
  EXPECT_EQ(t.writer_limit, 5000ms);
  EXPECT_EQ(t.settle, 50ms);
}

TEST_F(ExitTest, TwoQuitsRunOneSequenceInOrderAndExitWithZero) {
  auto c = coordinator();
  start(c);
  testing::LogCapture logs;
  // Both calls are started before either answer is read, so the second quit arrives while the
  // first may still be running. Both answer ok: the quit that is skipped is not an error for the
  // caller.
  auto first = sh->invoke("settings", "quit_app");
  auto second = sh->invoke("settings", "quit_app");
  EXPECT_EQ(first.get(), testing::ok(nullptr));
  EXPECT_EQ(second.get(), testing::ok(nullptr));
  EXPECT_EQ(sh->wait_for_exit(10s), 0);
  // The player stops on a thread of its own while the hosts stop: those two
  // may come in either order, everything else in its place.
  auto steps = rec->get();
  // Seven entries mean one sequence; two would have recorded more. ASSERT is needed because the
  // next line indexes the list.
  ASSERT_EQ(steps.size(), 7u);
  if (steps[1] == "player") std::swap(steps[1], steps[2]);
  EXPECT_EQ(steps, (std::vector<std::string>{"fullscreen", "hosts", "player", "detach", "restore", "clean",
                                            "flush 5000"}));
  const auto info = logs.messages(log::Level::Info, "SYSTEM");
  // Only the quit that wins the lock logs this line, so a count of 1 shows the other one turned
  // back.
  EXPECT_EQ(std::count(info.begin(), info.end(), "✅ Exit lock acquired, proceeding with shutdown"), 1);
  // The second quit's line and the sequence's own run on different threads.
  auto warns = logs.messages(log::Level::Warn, "SYSTEM");
  // After sorting, "Exit…" comes before "Failed…", since both lines share the same prefix.
  std::sort(warns.begin(), warns.end());
  EXPECT_EQ(warns, (std::vector<std::string>{"⚠️  Exit already in progress, skipping",
                                             "⚠️  Failed to stop wallpaper host: one host would not end"}));
  // Gives the index of the first match, or info.size() when the line is absent. The checks below
  // compare such indexes to pin the order of the log.
  auto pos = [&](std::string_view line) { return std::find(info.begin(), info.end(), line) - info.begin(); };
  EXPECT_LT(pos("🧹 [Step 1/6] Starting cleanup process..."), pos("✅ Settings window bounds saved"));
  EXPECT_LT(pos("✅ Settings window bounds saved"), pos("✅ Settings window hidden"));
  EXPECT_LT(pos("✅ Main window hidden"), pos("🛑 [Step 3.6/6] Stopping wallpaper host process(es)..."));
  EXPECT_LT(pos("✅ MPV backend stopped"), pos("🔓 [Step 4/6] Detaching wallpaper..."));
  EXPECT_LT(pos("✅ Wallpapers restored on all monitors"), pos("✅ Clean shutdown flag saved"));
  EXPECT_LT(pos("✅ Clean shutdown flag saved"), pos("👋 === Calyvane Shutdown Complete ==="));
  EXPECT_FALSE(*sh->window("settings")->is_visible());
  EXPECT_FALSE(*sh->window("main")->is_visible());
  // The size is that of the settings window from start(), 800 by 600. Reading it from a newly
  // opened store shows that the sequence saved it.
  EXPECT_EQ((*open_settings_store())->get("popupBounds"), (json{{"width", 800.0}, {"height", 600.0}}));
}

TEST_F(ExitTest, APlayerThatOverrunsItsBoundIsLeftBehind) {
  // The player needs 2 s and gets 200 ms.
  auto c = coordinator(200ms, 2s);
  start(c);
  testing::LogCapture logs;
  const auto began = std::chrono::steady_clock::now();
  run_cleanup_sequence(*sh, *c);
  // 1900 ms is below the player's 2 s sleep, so passing means the sequence did not wait for it,
  // with ample room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 1900ms);
  // "player" is absent as its step is still asleep; the steps after it run all the same, down to
  // the clean flag and the flush.
  EXPECT_EQ(rec->get(), (std::vector<std::string>{"fullscreen", "hosts", "detach", "restore", "clean", "flush 5000"}));
  const auto warns = logs.messages(log::Level::Warn, "SYSTEM");
  // The message says 3s even with the 200 ms limit of this test, so it does not show the limit in
  // force.
  EXPECT_NE(std::find(warns.begin(), warns.end(), "⚠️  Failed to stop MPV backend: Timed out waiting for MPV to stop (3s)"),
            warns.end());
}

TEST_F(ExitTest, LegacyModeAFailedDetachAndASecondSequence) {
  // This replaces the fixture's cleared variable until the test ends; the mode is switched on
  // before the sequence runs.
  testing::ScopedEnv legacy("CALYVANE_LEGACY_WALLPAPER", "");
  auto c = coordinator(3000ms, 0ms, true);
  start(c);
  testing::LogCapture logs;
  run_cleanup_sequence(*sh, *c);
  // Legacy mode has no "hosts" step. The failed detach is followed by no "restore", yet the clean
  // flag and the flush still come.
  EXPECT_EQ(rec->get(), (std::vector<std::string>{"fullscreen", "player", "detach", "clean", "flush 5000"}));
  EXPECT_EQ(logs.messages(log::Level::Error, "SYSTEM"),
            (std::vector<std::string>{"❌ Failed to detach wallpaper: not attached"}));
  const auto info = logs.messages(log::Level::Info, "SYSTEM");
  EXPECT_EQ(std::find(info.begin(), info.end(), "🛑 [Step 3.6/6] Stopping wallpaper host process(es)..."), info.end());
  // Called directly, the sequence can run again on the same coordinator. The detach is guarded on
  // its own: the first attempt counts even though it failed, so the second run only reports it as
  // already done.
  run_cleanup_sequence(*sh, *c);
  const auto again = logs.messages(log::Level::Info, "SYSTEM");
  EXPECT_NE(std::find(again.begin(), again.end(), "ℹ️  Wallpaper was already detached"), again.end());
}

TEST_F(ExitTest, AQuitAfterTheUpdateTeardownDoesNotExit) {
  auto c = coordinator();
  start(c);
  testing::LogCapture logs;
  // Does the same cleanup as a quit but leaves the process running. It also takes the exit lock,
  // which is why the later graceful_exit is turned away.
  teardown_before_update(*sh);
  EXPECT_EQ(rec->get().back(), "flush 5000");
  teardown_before_update(*sh);  // silent
  const auto calls = rec->get();
  // One "clean" after two teardowns: the second call found the work done and ran no step.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), std::string("clean")), 1);
  graceful_exit(*sh, c);
  EXPECT_EQ(logs.messages(log::Level::Warn, "SYSTEM").back(), "⚠️  Exit already in progress, skipping");
  // No exit code within 300 ms: the skipped quit must not end the shell, because that would cut
  // off the update.
  EXPECT_EQ(sh->wait_for_exit(300ms), std::nullopt);
}

TEST(MonitorMode, ReadsAndStoresOnlyTheThreeWords) {
  testing::CommandHarness h;
  EXPECT_EQ(h.call("get_wallpaper_monitor_mode"), testing::ok("span"));
  // Wrong case or a wrong JSON type in the store reads as "span", so a damaged setting never
  // becomes an error.
  for (const json& v : {json("Span"), json("CLONE"), json(3), json(nullptr)}) {
    ASSERT_TRUE((*open_settings_store())->set("wallpaperMonitorMode", v));
    EXPECT_EQ(h.call("get_wallpaper_monitor_mode"), testing::ok("span")) << v;
  }
  // Input is matched exactly, with no trimming and no change of case, and the refused text is
  // repeated in the error.
  for (const char* bad : {"Span", " span", ""}) {
    EXPECT_EQ(h.call("set_wallpaper_monitor_mode", {{"mode", bad}}),
              testing::err(std::string("invalid monitor mode: ") + bad));
  }
  // The null left by the last round of the loop above is still stored, so the refused calls wrote
  // nothing.
  EXPECT_EQ((*open_settings_store())->get("wallpaperMonitorMode"), json(nullptr));

  int starts = 0;
  bool host_active = true;
  // The first hook tells whether a wallpaper host is active, the second applies the wallpaper
  // again. The second one fails here to show that the command still stores the mode and answers
  // ok, with only a warning in the log.
  set_monitor_mode_hooks({[&] { return host_active; }, [&]() -> Result<void> {
                            ++starts;
                            return fail_message("no desktop");
                          }});
  testing::LogCapture logs;
  EXPECT_EQ(h.call("set_wallpaper_monitor_mode", {{"mode", "unique"}}), testing::ok(nullptr));
  EXPECT_EQ(h.call("get_wallpaper_monitor_mode"), testing::ok("unique"));
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(logs.messages(log::Level::Warn, "WALLPAPER_HOST"),
            (std::vector<std::string>{"re-apply after monitor-mode change failed: no desktop"}));
  EXPECT_EQ(logs.messages(log::Level::Info, "WALLPAPER_HOST"),
            (std::vector<std::string>{"wallpaper monitor mode = unique"}));
  // With no active host the mode is stored and nothing is started again.
  host_active = false;
  EXPECT_EQ(h.call("set_wallpaper_monitor_mode", {{"mode", "clone"}}), testing::ok(nullptr));
  {
    testing::ScopedEnv legacy("CALYVANE_LEGACY_WALLPAPER", "");
    // The host counts as active again, so legacy mode alone holds back the restart here.
    host_active = true;
    EXPECT_EQ(h.call("set_wallpaper_monitor_mode", {{"mode", "span"}}), testing::ok(nullptr));
  }
  // Three accepted changes, one start: only the first had an active host outside legacy mode.
  EXPECT_EQ(starts, 1);
  // The hooks outlive this test and refer to its local variables, so they have to be cleared
  // before it returns.
  set_monitor_mode_hooks({});
}

// A scripted process source with two rounds. Until wait() is called, sample() gives the first
// value of a pid's pair, afterwards the second. A pid not in the map cannot be sampled at all, and
// an empty second value stands for a process that ended in between.
ProcessSource table_source(std::vector<platform::ProcessEntry> table,
                           std::map<std::int64_t, std::pair<platform::ProcessSample, std::optional<platform::ProcessSample>>>
                               samples,
                           unsigned cores) {
  // Shared by the sample and wait closures and by copies of the source; a plain local would be
  // gone once this function returns.
  auto round = std::make_shared<int>(0);
  ProcessSource s;
  s.snapshot = [table] { return Result<std::vector<platform::ProcessEntry>>(table); };
  s.sample = [samples, round](std::int64_t pid) -> std::optional<platform::ProcessSample> {
    auto it = samples.find(pid);
    if (it == samples.end()) return std::nullopt;
    return *round == 0 ? std::optional(it->second.first) : it->second.second;
  };
  // Pid 100 is the root of the tree that gets measured.
  s.own_pid = [] { return std::int64_t{100}; };
  s.cores = [cores] { return cores; };
  s.wait = [round](std::chrono::milliseconds d) {
    // Checks the requested interval without sleeping, so the percentages below are exact.
    EXPECT_EQ(d, 600ms);
    *round = 1;
  };
  return s;
}

TEST(ResourceUsage, GroupsTheTreeByNameLargestMemoryFirst) {
  constexpr std::uint64_t MiB = 1 << 20;
  // 101, 103 and 104 form a chain below 100, so descendants of any depth count. 200 is outside the
  // tree, and 300 and 301 name each other as parent, a loop the walk has to survive.
  const std::vector<platform::ProcessEntry> table = {
      {1, 0, "init"},          {100, 1, "calyvane"},     {101, 100, "WebKitWebProces"}, {102, 100, "mpv"},
      {103, 101, "WebKitWebProces"}, {104, 103, "WebKitWebProces"}, {105, 100, "ffprobe"},
      {200, 1, "other"},       {300, 301, "loop"},       {301, 300, "loop"},
  };
  std::map<std::int64_t, std::pair<platform::ProcessSample, std::optional<platform::ProcessSample>>> samples = {
      {100, {{1000, 0}, platform::ProcessSample{1'201'000, 50 * MiB}}},
      {101, {{0, 0}, platform::ProcessSample{600'000, 100 * MiB}}},
      {103, {{0, 0}, platform::ProcessSample{600'000, 100 * MiB + MiB / 2}}},
      {104, {{0, 0}, platform::ProcessSample{0, 10 * MiB}}},
      {102, {{5000, 0}, platform::ProcessSample{1000, 300 * MiB}}},  // CPU time smaller: 0 %
      {105, {{0, 0}, std::nullopt}},                                  // ended between the samples
      {200, {{0, 0}, platform::ProcessSample{6'000'000, 900 * MiB}}},
  };
  auto usage = get_resource_usage(table_source(table, samples, 8));
  ASSERT_TRUE(usage);
  // For calyvane, 1,201,000 - 1,000 = 1,200,000 units of 100 ns, or 120 ms. Over 600 ms that is 20
  // % of one core, and 2.5 % of eight. The three WebKit processes add up to the same CPU time and
  // to 210.5 MiB, shown as 210. The total of 300 + 210.5 + 50 = 560.5 MiB is shown as 560. ffprobe
  // has no second sample and is left out.
  EXPECT_EQ(*usage, (json{{"totalCpuPercent", 5.0},
                          {"totalMemMb", 560},
                          {"cores", 8},
                          {"processes",
                           {{{"name", "mpv"}, {"count", 1}, {"cpuPercent", 0.0}, {"memMb", 300}},
                            {{"name", "WebKitWebProces"}, {"count", 3}, {"cpuPercent", 2.5}, {"memMb", 210}},
                            {{"name", "calyvane"}, {"count", 1}, {"cpuPercent", 2.5}, {"memMb", 50}}}}}));
}

TEST(ResourceUsage, NothingMeasuredAndAFailedSnapshot) {
  // The own process is in the table but has no sample, so no group appears. Zero cores is reported
  // as 1, which also keeps the division by the core count valid.
  auto none = get_resource_usage(table_source({{100, 1, "calyvane"}}, {}, 0));
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, (json{{"totalCpuPercent", 0.0}, {"totalMemMb", 0}, {"cores", 1}, {"processes", json::array()}}));
  auto source = table_source({}, {}, 4);
  // A failed snapshot ends the measurement, and its text reaches the caller unchanged.
  source.snapshot = [] { return Result<std::vector<platform::ProcessEntry>>(fail_message("process snapshot failed: no /proc")); };
  EXPECT_EQ(get_resource_usage(source).error().text(), "process snapshot failed: no /proc");
}

TEST(ResourceUsage, FindsARealChildAndGrandchild) {
  // A process group of its own, so the grandchild goes with it at the end.
  pid_t child = 0;
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 means the child's own pid becomes its group id, so kill(-child) reaches the shell and
  // its sleep together.
  posix_spawnattr_setpgroup(&attr, 0);
  // The wait keeps the shell alive as the parent of sleep. If it ended, sleep would get another
  // parent and drop out of this process's tree.
  const char* argv[] = {"sh", "-c", "sleep 30 & wait", nullptr};
  // posix_spawnp returns the error number itself, so 0 is the only success.
  const int spawned = posix_spawnp(&child, "sh", nullptr, &attr, const_cast<char**>(argv), environ);
  posix_spawnattr_destroy(&attr);
  ASSERT_EQ(spawned, 0);
  auto source = system_process_source();
  // Shortens the real source's wait from 600 ms to 20 ms, as the loop below may measure up to 100
  // times.
  source.wait = [](std::chrono::milliseconds) { std::this_thread::sleep_for(20ms); };
  json usage;
  for (int i = 0; i < 100; ++i) {  // until the shell has started its sleep
    auto r = get_resource_usage(source);
    ASSERT_TRUE(r);
    usage = *r;
    bool sleeping = false;
    for (const auto& g : usage["processes"]) sleeping |= g["name"] == "sleep";
    if (sleeping) break;
  }
  std::vector<std::string> names;
  for (const auto& g : usage["processes"]) names.push_back(g["name"]);
  EXPECT_NE(std::find(names.begin(), names.end(), "sh"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "sleep"), names.end());
  EXPECT_GE(usage["cores"].get<unsigned>(), 1u);
  EXPECT_GT(usage["totalMemMb"].get<std::uint64_t>(), 0u);
  ::kill(-child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

TEST(ResourceUsage, ProcStatLinesWithOddNames) {
  // The name runs from the first "(" to the last ")", so brackets and spaces inside it do not
  // shift the fields behind it. User and system time are 30 + 20 = 50 ticks, and the resident size
  // is 250 pages.
  const auto stat = platform::parse_proc_stat(
      "4242 (a) b (c)) S 7 4242 4242 0 -1 4194560 100 0 0 0 30 20 0 0 20 0 1 0 100 1000 250 18446744073709551615",
      100, 4096);
  ASSERT_TRUE(stat);
  EXPECT_EQ(stat->entry.pid, 4242);
  EXPECT_EQ(stat->entry.parent, 7);
  EXPECT_EQ(stat->entry.name, "a) b (c)");
  // 50 ticks at 100 per second are 0.5 s, which is 5,000,000 units of 100 ns.
  EXPECT_EQ(stat->sample.cpu_100ns, 5'000'000u);  // 50 ticks at 100 per second
  EXPECT_EQ(stat->sample.memory_bytes, 250u * 4096u);
  EXPECT_FALSE(platform::parse_proc_stat("garbage", 100, 4096));
  // A well-formed start is not enough: a line that ends before the time and memory fields is
  // refused.
  EXPECT_FALSE(platform::parse_proc_stat("12 (x) S 1 2", 100, 4096));
}

}  // namespace
}  // namespace calyvane::commands
