// The desktop-window searches in every shell layout the simulation knows.
#include <gtest/gtest.h>

#include <atomic>
#include <fmt/format.h>
#include <string>

#include "platform/sim/sim_desktop.hpp"
#include "desktop/desktop_shell.hpp"
#include "desktop/get_worker_hwnd.hpp"

namespace calyvane::wallpaper {
namespace {

using namespace win;
using sim::ShellLayout;
using sim::ShellSpec;
using sim::SimDesktop;

// The expected outcome of a search. Nothing stands for an empty optional as well as for handle 0;
// ShellWorkerW stands for the very window that the simulation reports as shell_workerw().
enum class Finds { Nothing, ShellWorkerW };

// Moves on by one character after a match, so overlapping matches count too: "aa" is found twice
// in "aaa".
int count_of(const std::string& text, const std::string& needle) {
  int n = 0;
  for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++n;
  return n;
}

// Runs three searches in turn on a fresh desktop per layout: the one below Progman, the host-mode
// lookup with its retries, and the legacy search. In this table no layout satisfies both the first
// and the last, which is why the expected results are kept apart.
TEST(EmbedLookupTest, LayoutsTimesLookups) {
  struct Case {
    const char* name;
    ShellSpec shell;
    Finds progman_workerw;  // find_progman_workerw after spawn_workerw
    Finds host_lookup;      // get_worker_hwnd in host mode
    int host_lookup_ms;     // virtual time it took
    Finds legacy_search;    // find_workerw
  };
  // The times fit four attempts 150 ms apart, at 0, 150, 300 and 450 ms: a full failure takes 450,
  // and a WorkerW that is 200 ms late is missed at 150 and found at 300. The 20th and 21st WorkerW
  // cases pin the search limit: 19 hidden windows may come before the visible one, but not 20.
  const Case cases[] = {
      {"classic", {.layout = ShellLayout::Classic}, Finds::Nothing, Finds::Nothing, 450, Finds::ShellWorkerW},
      {"raised", {.layout = ShellLayout::Raised}, Finds::ShellWorkerW, Finds::ShellWorkerW, 0, Finds::Nothing},
      {"raised, spawned on request", {.layout = ShellLayout::Raised, .spawned = false}, Finds::ShellWorkerW,
       Finds::ShellWorkerW, 0, Finds::Nothing},
      {"child WorkerW", {.layout = ShellLayout::ChildWorkerW}, Finds::ShellWorkerW, Finds::ShellWorkerW, 0,
       Finds::Nothing},
      {"classic, icons hidden", {.layout = ShellLayout::Classic, .icons_hidden = true}, Finds::Nothing,
       Finds::Nothing, 450, Finds::ShellWorkerW},
      {"raised, icons hidden", {.layout = ShellLayout::Raised, .icons_hidden = true}, Finds::ShellWorkerW,
       Finds::ShellWorkerW, 0, Finds::Nothing},
      {"hidden WorkerW", {.layout = ShellLayout::ChildWorkerW, .workerw_hidden = true}, Finds::Nothing,
       Finds::Nothing, 450, Finds::Nothing},
      {"classic, hidden WorkerW", {.layout = ShellLayout::Classic, .workerw_hidden = true}, Finds::Nothing,
       Finds::Nothing, 450, Finds::Nothing},
      {"visible 20th WorkerW", {.layout = ShellLayout::Raised, .hidden_workerw_before = 19}, Finds::ShellWorkerW,
       Finds::ShellWorkerW, 0, Finds::Nothing},
      {"visible 21st WorkerW", {.layout = ShellLayout::Raised, .hidden_workerw_before = 20}, Finds::Nothing,
       Finds::Nothing, 450, Finds::Nothing},
      {"no Progman", {.progman = false}, Finds::Nothing, Finds::Nothing, 450, Finds::Nothing},
      {"hung shell", {.layout = ShellLayout::Raised, .spawned = false, .hung = true}, Finds::Nothing,
       Finds::Nothing, 450, Finds::Nothing},
      {"hung classic shell", {.layout = ShellLayout::Classic, .hung = true}, Finds::Nothing, Finds::Nothing, 450,
       Finds::Nothing},
      {"WorkerW 200 ms late", {.layout = ShellLayout::Raised, .workerw_delay = Clock::Duration{200}},
       Finds::Nothing, Finds::ShellWorkerW, 300, Finds::Nothing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimDesktop sim({.shell = c.shell});
    auto expect = [&](Finds finds, std::optional<Hwnd> got, const char* what) {
      if (finds == Finds::Nothing) {
        EXPECT_FALSE(got.has_value() && *got != 0) << what;
      } else {
        // Without this check a shell that has no WorkerW would pass, as an empty result and a
        // missing window both compare as 0.
        EXPECT_NE(sim.shell_workerw(), 0u) << what;
        EXPECT_EQ(got.value_or(0), sim.shell_workerw()) << what;
      }
    };
    // The request has to come first: in the layout spawned on request, there is no WorkerW to find
    // until Progman has been asked.
    spawn_workerw(sim);
    expect(c.progman_workerw, find_progman_workerw(sim), "find_progman_workerw");

    std::atomic<Hwnd> cached{0};
    const auto start = sim.clock().now();
    // The last callback selects the mode: false means host mode, true the legacy mode used further
    // down. The empty callback is where legacy tests supply the handle of the main window.
    const auto target = get_worker_hwnd({sim, sim.clock(), &cached, {}, [] { return false; }});
    expect(c.host_lookup, target, "get_worker_hwnd");
    // The clock is virtual, so the waiting time can be compared exactly and the test does not
    // really wait.
    EXPECT_EQ(sim.clock().now() - start, Clock::Duration{c.host_lookup_ms});
    // A hit is stored in the cache; after a failure it still holds 0.
    EXPECT_EQ(cached.load(), target.value_or(0));

    expect(c.legacy_search, find_workerw(sim), "find_workerw");
  }
}

TEST(EmbedLookupTest, HostModeWithoutTargetWarnsOncePerAttempt) {
  SimDesktop sim({.shell = {.layout = ShellLayout::Classic}});
  ::testing::internal::CaptureStderr();
  // The cache pointer may be null, in which case the result is just returned.
  EXPECT_FALSE(get_worker_hwnd({sim, sim.clock(), nullptr, {}, [] { return false; }}));
  const std::string err = ::testing::internal::GetCapturedStderr();
  // One warning for each of the four attempts, the last one included.
  EXPECT_EQ(count_of(err, "Host-mode: find_progman_workerw() returned 0 — no embed target yet"), 4);
}

TEST(EmbedLookupTest, ShellOperationsSpeakToProgmanAsExpected) {
  {
    SimDesktop sim;
    std::vector<std::string> diag;
    // Returns the context that was in force before, so a caller could restore it. The log line
    // prints that handle as an unsigned 64-bit number, which turns -1 into sixteen f digits.
    const auto previous = set_thread_pmv2(sim, [&](const std::string& l) { diag.push_back(l); });
    EXPECT_EQ(previous, kDpiContextUnaware);
    EXPECT_EQ(sim.thread_dpi_context(), kDpiContextPerMonitorAwareV2);
    spawn_workerw(sim, [&](const std::string& l) { diag.push_back(l); });
    ASSERT_EQ(diag.size(), 2u);
    EXPECT_EQ(diag[0], "set_thread_pmv2: SetThreadDpiAwarenessContext(PMv2) -> prev=0xffffffffffffffff");
    EXPECT_EQ(diag[1], "[spawn_workerw] sent 0x052C(0xD,0x1) to Progman, res=1");
    // The request goes out with a timeout, so a hung shell cannot block the caller for good; the
    // hung layouts in the table above depend on that.
    EXPECT_EQ(sim.journal().back(), fmt::format("send_message_timeout {:#x} msg=0x52c w=0xd l=0x1", sim.progman()));
  }
  {
    SimDesktop sim({.shell = {.progman = false}});
    int lines = 0;
    spawn_workerw(sim, [&](const std::string&) { ++lines; });
    EXPECT_EQ(lines, 0) << "nothing to ask without Progman";
    EXPECT_TRUE(sim.journal().empty());
  }
  {
    // The legacy search asks with 0 and 0.
    SimDesktop sim({.shell = {.layout = ShellLayout::Classic}});
    find_workerw(sim);
    // The request is the first call in the journal, so it goes out before any journaled step of
    // the search. Its zero parameters tell it apart from the 0xD and 0x1 of spawn_workerw.
    EXPECT_EQ(sim.journal().front(), fmt::format("send_message_timeout {:#x} msg=0x52c w=0x0 l=0x0", sim.progman()));
  }
}

// Legacy mode: the application's `main` window attached behind the icons.
class LegacyLookupTest : public ::testing::Test {
 protected:
  // The WorkerW exists from the start, so windows can be put under it without asking the shell
  // first. Windows of the registered class "Own" stand for the application's own windows, in
  // contrast to those made with add_window.
  LegacyLookupTest() : sim_({.shell = {.layout = ShellLayout::Classic, .spawned = true}}) {
    sim_.register_window_class("Own", [](Hwnd, std::uint32_t, std::uintptr_t, std::intptr_t) { return 0; });
  }
  // The default style makes a visible child; parent 0 together with a popup style gives a
  // top-level window that is not attached yet.
  Hwnd own(Hwnd parent, std::uint32_t style = kWsChild | kWsVisible) {
    return sim_.create_window({0, "Own", "", style, 0, 0, 100, 100, parent});
  }
  // cached_ lives in the fixture, so one lookup leaves its result behind for the next one in the
  // same test.
  std::optional<Hwnd> lookup(std::optional<Hwnd> main) {
    return get_worker_hwnd({sim_, sim_.clock(), &cached_, [main] { return main; }, [] { return true; }});
  }
  SimDesktop sim_;
  std::atomic<Hwnd> cached_{0};
};

TEST_F(LegacyLookupTest, MainDirectlyUnderWorkerWIsTheTarget) {
  const Hwnd main = own(sim_.shell_workerw());
  EXPECT_EQ(lookup(main), main);
  EXPECT_EQ(cached_.load(), main);
}

TEST_F(LegacyLookupTest, MainInsideAContainerGivesTheContainer) {
  const Hwnd container = own(sim_.shell_workerw());
  const Hwnd main = own(container);
  // The target is the direct child of WorkerW on the way up from main, not main itself, so the
  // container and its contents are handled as one.
  EXPECT_EQ(lookup(main), container);
}

TEST_F(LegacyLookupTest, ShellChildScanPrefersADirectChild) {
  // The shell gave no handle for `main`; an own window under a foreign child
  // of WorkerW comes first in the walk, the direct child wins.
  const Hwnd foreign = sim_.add_window({.style = kWsChild | kWsVisible, .rect = {0, 0, 5, 5},
                                        .parent = sim_.shell_workerw()});
  const Hwnd nested = own(foreign);
  const Hwnd direct = own(sim_.shell_workerw());
  // New windows may be placed in front, so direct is sent to the bottom; the walk then meets
  // foreign, and nested inside it, first.
  sim_.set_window_pos(direct, kHwndBottom, 0, 0, 0, 0, kSwpNoMove | kSwpNoSize | kSwpNoActivate);
  EXPECT_EQ(lookup(std::nullopt), direct);
  // The cache still holds direct from the lookup above, so this also shows that a destroyed window
  // is not handed out again.
  sim_.destroy_window(direct);
  EXPECT_EQ(lookup(std::nullopt), nested) << "an own descendant is the fallback";
}

TEST_F(LegacyLookupTest, BeforeAttachTheCacheAnswers) {
  const Hwnd main = own(0, kWsPopup | kWsVisible);
  const Hwnd earlier = own(sim_.shell_workerw());
  cached_ = earlier;
  sim_.destroy_window(earlier);
  // A dead cached window is no target: the classic search finds the live WorkerW.
  EXPECT_EQ(lookup(main), sim_.shell_workerw());
  const Hwnd live = own(sim_.shell_workerw());
  sim_.set_style(live, kWsPopup);  // not a child, so the scan only sees a descendant
  // The legacy search passes over the WorkerW that holds the icons, so getting exactly this window
  // back proves that the answer came from the cache.
  cached_ = sim_.icon_workerw();
  sim_.destroy_window(live);
  EXPECT_EQ(lookup(main), sim_.icon_workerw());
}

TEST_F(LegacyLookupTest, StaleCacheAfterExplorerRestartIsNotReturned) {
  cached_ = sim_.shell_workerw();
  sim_.restart_explorer();
  // Simulated time has to pass the restart gap before the new shell is there to answer.
  sim_.clock().advance(sim::kExplorerRestartGap);  // the new classic shell has not been asked for its WorkerW yet
  const auto target = lookup(std::nullopt);
  ASSERT_TRUE(target);
  EXPECT_EQ(*target, sim_.shell_workerw());
  // The target must be a live window, which the handle cached before the restart no longer is.
  EXPECT_TRUE(sim_.is_window(*target));
  EXPECT_EQ(cached_.load(), *target);
}

TEST(LegacySearchTest, NothingFoundAndEmptyCacheSpawnsAndFindsTheWorkerAfterTheIcons) {
  SimDesktop sim({.shell = {.layout = ShellLayout::Classic}});
  std::atomic<Hwnd> cached{0};
  // Both sources of a quick answer are missing, the main window callback and the cached handle, so
  // the lookup has to ask the shell for a WorkerW and then search.
  const auto target = get_worker_hwnd({sim, sim.clock(), &cached, {}, [] { return true; }});
  ASSERT_TRUE(target);
  EXPECT_EQ(*target, sim.shell_workerw());
  EXPECT_EQ(cached.load(), *target);
  EXPECT_EQ(sim.clock().now().time_since_epoch(), Clock::Duration{0}) << "found on the first attempt";
}

TEST(LegacySearchTest, TheWorkerHoldingTheIconsIsNeverReturned) {
  // Only WorkerW windows that hold icons, or hidden ones, follow the holder.
  SimDesktop sim({.shell = {.layout = ShellLayout::Classic, .workerw_hidden = true, .spawned = true}});
  const Hwnd holder = sim.icon_workerw();
  std::optional<Hwnd> found;
  // Works like an enumeration callback: true asks for the next window, false stops because found
  // has been filled.
  EXPECT_TRUE(find_workerw_after_defview(sim, holder, found));
  EXPECT_FALSE(found);
  // A visible, empty WorkerW just above the holder is the fallback.
  const Hwnd above = sim.add_window({.class_name = "WorkerW", .rect = {0, 0, 10, 10}});
  // Inserting the window behind the holder's predecessor puts it directly in front of the holder.
  // The assertion below makes sure of that order, on which the fallback depends.
  sim.set_window_pos(above, sim.get_window(holder, Relation::Prev), 0, 0, 0, 0,
                     kSwpNoMove | kSwpNoSize | kSwpNoActivate);
  ASSERT_EQ(sim.get_window(holder, Relation::Prev), above);
  EXPECT_FALSE(find_workerw_after_defview(sim, holder, found));
  EXPECT_EQ(found, above);
  // Windows without the icon view are passed over.
  found.reset();
  // The new window is itself a WorkerW but holds no icon view, so the walk goes on and found stays
  // empty.
  EXPECT_TRUE(find_workerw_after_defview(sim, above, found));
  EXPECT_FALSE(found);
}

TEST(LegacySearchTest, IsShellWindowComparesTheClassExactly) {
  SimDesktop sim({.shell = {.layout = ShellLayout::Classic, .spawned = true}});
  EXPECT_TRUE(is_shell_window(sim, sim.progman()));
  EXPECT_TRUE(is_shell_window(sim, sim.shell_workerw()));
  EXPECT_FALSE(is_shell_window(sim, sim.defview()));
  // Differs from the real class in case alone and is still refused; a handle without a window is
  // refused as well.
  EXPECT_FALSE(is_shell_window(sim, sim.add_window({.class_name = "workerw"})));
  EXPECT_FALSE(is_shell_window(sim, 0x7777));
}

}  // namespace
}  // namespace calyvane::wallpaper
