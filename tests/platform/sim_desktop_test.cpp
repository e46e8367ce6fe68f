// The simulated desktop must behave like Windows where the wallpaper code
// depends on it: parent versus owner, z-order bands, the shell's layouts and
// its restarts, monitors, failures and the journal.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "platform/sim/sim_desktop.hpp"

namespace calyvane::sim {
namespace {

using namespace win;

// Checks a SimDesktop built afresh for each scenario, mostly through calls shaped like their Win32
// counterparts. Windows come from create_window, with a registered class and its procedure, or
// from add_window, which places them directly. Messages reach a Recorder through the procedure;
// posted ones wait for pump(), and delayed shell work waits for the virtual clock to be advanced.
// A failing call leaves its reason in last_error(), which has to be read before the next call.
// Window lists run from top to bottom, and this helper cuts them down to a test's own windows
// without changing that order.
std::vector<Hwnd> only(const std::vector<Hwnd>& order, const std::vector<Hwnd>& keep) {
  std::vector<Hwnd> out;
  for (Hwnd h : order)
    if (std::find(keep.begin(), keep.end(), h) != keep.end()) out.push_back(h);
  return out;
}

// Collects the messages a window procedure receives, as pairs of window and message, so one
// recorder can serve several windows.
struct Recorder {
  std::vector<std::pair<Hwnd, std::uint32_t>> seen;
  // The returned procedure points back at this recorder, which must therefore stay in place while
  // messages can arrive. It answers 0 to whatever it gets.
  WindowProc proc() {
    return [this](Hwnd h, std::uint32_t msg, std::uintptr_t, std::intptr_t) -> std::intptr_t {
      seen.emplace_back(h, msg);
      return 0;
    };
  }
  // Tells whether the pair was seen at least once; the number of times and the order are not
  // checked.
  bool got(Hwnd h, std::uint32_t msg) const {
    return std::find(seen.begin(), seen.end(), std::make_pair(h, msg)) != seen.end();
  }
};

TEST(SimDesktopTest, ParentFollowsTheChildStyleAsOnWindows) {
  SimDesktop sim;
  Recorder rec;
  ASSERT_TRUE(sim.register_window_class("Own", rec.proc()));
  // The fields follow CreateWindowEx: extended style, class, title, style, x, y, width, height,
  // and last the parent or owner.
  const Hwnd owner = sim.create_window({0, "Own", "owner", kWsPopup | kWsVisible, 0, 0, 100, 100, 0});
  const Hwnd owned = sim.create_window({0, "Own", "owned", kWsPopup, 0, 0, 10, 10, owner});
  ASSERT_NE(owned, 0u);
  // Without WS_CHILD the given parent is the owner, and the window stays top-level.
  EXPECT_EQ(sim.get_parent(owned), owner);
  EXPECT_EQ(sim.get_window(owned, Relation::Owner), owner);
  // The root is found along the parent chain alone, so ownership does not make the owner this
  // window's root.
  EXPECT_EQ(sim.get_ancestor(owned, Ancestor::Root), owned);

  // Re-parenting before setting WS_CHILD: it sits in the new parent's child
  // list, but GetParent still answers the owner (none here).
  const Hwnd target = sim.progman();
  const Hwnd window = sim.create_window({0, "Own", "w", kWsPopup | kWsVisible, 0, 0, 10, 10, 0});
  // On success the answer is the previous parent, which for a top-level window is the desktop
  // window and so not 0. Zero means failure.
  EXPECT_NE(sim.set_parent(window, target), 0u);
  EXPECT_EQ(sim.get_parent(window), 0u);
  // This query reports the real place in the window tree whatever the style says, which is how it
  // differs from get_parent one line up.
  EXPECT_EQ(sim.get_ancestor(window, Ancestor::Parent), target);
  EXPECT_EQ(sim.find_window_ex(target, 0, "Own"), window);
  // Nothing in the tree moves here; the child bit alone switches get_parent from the owner to the
  // parent.
  sim.set_style(window, kWsChild | kWsVisible);
  EXPECT_EQ(sim.get_parent(window), target);

  // A window cannot become its own descendant's child; WS_CHILD needs a parent.
  EXPECT_EQ(sim.set_parent(target, window), 0u);
  // The window already sits inside the target, so accepting the call would have closed a loop in
  // the parent chain.
  EXPECT_EQ(sim.last_error(), kErrorInvalidParameter);
  EXPECT_EQ(sim.create_window({0, "Own", "c", kWsChild, 0, 0, 1, 1, 0}), 0u);
  EXPECT_EQ(sim.create_window({0, "Unknown", "", kWsPopup, 0, 0, 1, 1, 0}), 0u);
  EXPECT_EQ(sim.last_error(), kErrorCannotFindWndClass);

  // Only a popup names its owner: an owned overlapped window has none.
  const Hwnd overlapped = sim.create_window({0, "Own", "o", kWsOverlappedWindow, 0, 0, 10, 10, owner});
  EXPECT_EQ(sim.get_parent(overlapped), 0u);
  // The owner is still recorded; it is just not what get_parent reports for this style.
  EXPECT_EQ(sim.get_window(overlapped, Relation::Owner), owner);
  // Taken back to the top level with WS_CHILD still set, a window answers the
  // desktop window, not none.
  const Hwnd desktop = sim.get_ancestor(owner, Ancestor::Parent);
  ASSERT_NE(desktop, 0u);
  // A new parent of 0 stands for the desktop window, so the call succeeds and takes the window out
  // of Progman.
  EXPECT_NE(sim.set_parent(window, 0), 0u);
  EXPECT_EQ(sim.get_parent(window), desktop);
  sim.set_style(window, kWsPopup | kWsVisible);
  // With the popup style back, get_parent answers the owner again, and this window was created
  // without one.
  EXPECT_EQ(sim.get_parent(window), 0u);
}

// Each case moves one window once and compares both the order and the topmost bits, since a move
// can change either without the other.
TEST(SimDesktopTest, ZOrderKeepsTheTopmostBandAndHonoursTheFlags) {
  struct Case {
    const char* name;
    int window;        // index into {a, b, c}
    int after;         // index, or -1 TOP, -2 BOTTOM, -3 TOPMOST, -4 NOTOPMOST
    // Indexes from top to bottom: {2, 0, 1} means c, then a, then b. The topmost list below goes
    // by window instead, in the order a, b, c.
    std::vector<int> order;
    std::vector<bool> topmost;
  };
  // Start: a is topmost; then c, b in the plain band.
  const Case cases[] = {
      {"top of plain band", 1, -1, {0, 1, 2}, {true, false, false}},
      {"made topmost", 2, -3, {2, 0, 1}, {true, false, true}},
      {"bottom drops topmost", 0, -2, {2, 1, 0}, {false, false, false}},
      {"no-topmost lands on top of plain band", 0, -4, {0, 2, 1}, {false, false, false}},
      {"no-topmost leaves a plain window in place", 1, -4, {0, 2, 1}, {true, false, false}},
      {"after a topmost window stays plain", 1, 0, {0, 1, 2}, {true, false, false}},
      {"after a plain window drops topmost", 0, 1, {2, 1, 0}, {false, false, false}},
      {"after a sibling", 2, 1, {0, 1, 2}, {true, false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new desktop for every case, so no move builds on the result of another.
    SimDesktop sim;
    const Hwnd a = sim.add_window({.ex_style = kWsExTopmost, .rect = {0, 0, 10, 10}});
    const Hwnd b = sim.add_window({.rect = {0, 0, 10, 10}});
    const Hwnd w[] = {a, b, sim.add_window({.rect = {0, 0, 10, 10}})};
    // A new window goes to the top of its own band: c lands above b, but both stay under the
    // topmost a.
    ASSERT_EQ(only(sim.enum_windows(), {w[0], w[1], w[2]}), (std::vector<Hwnd>{w[0], w[2], w[1]}));
    const Hwnd after = c.after >= 0 ? w[c.after]
                       : c.after == -1 ? kHwndTop
                       : c.after == -2 ? kHwndBottom
                       : c.after == -3 ? kHwndTopmost
                                       : kHwndNoTopmost;
    // The zeros for position and size are ignored because of the flags. Without the no-activate
    // flag the window would also come to the foreground.
    ASSERT_TRUE(sim.set_window_pos(w[c.window], after, 0, 0, 0, 0, kSwpNoMove | kSwpNoSize | kSwpNoActivate));
    EXPECT_EQ(only(sim.enum_windows(), {w[0], w[1], w[2]}),
              (std::vector<Hwnd>{w[c.order[0]], w[c.order[1]], w[c.order[2]]}));
    for (int i = 0; i < 3; ++i) EXPECT_EQ((sim.get_ex_style(w[i]) & kWsExTopmost) != 0, c.topmost[i]) << i;
    // The extended style cannot change the band: only SetWindowPos can.
    sim.set_ex_style(w[0], 0);
    // Each write tries to flip the topmost bit; reading it back must still give what the move left
    // behind.
    sim.set_ex_style(w[1], kWsExTopmost);
    EXPECT_EQ((sim.get_ex_style(w[0]) & kWsExTopmost) != 0, c.topmost[0]);
    EXPECT_EQ((sim.get_ex_style(w[1]) & kWsExTopmost) != 0, c.topmost[1]);
    // Topmost windows always stay ahead of every plain one (the taskbar included).
    const auto all = sim.enum_windows();
    // Walks from the top down: once a plain window has been met, a topmost one further on is an
    // error.
    bool plain_seen = false;
    for (Hwnd h : all) {
      const bool topmost = sim.get_ex_style(h) & kWsExTopmost;
      EXPECT_FALSE(topmost && plain_seen);
      plain_seen |= !topmost;
    }
  }
}

TEST(SimDesktopTest, SetWindowPosFlags) {
  SimDesktop sim;
  const Hwnd a = sim.add_window({.rect = {10, 20, 110, 220}});
  const Hwnd b = sim.add_window({.rect = {0, 0, 10, 10}});
  sim.set_foreground(0);
  // The size 7 x 8 and the insert-after value are ignored, so the 100 x 200 window just moves to
  // 5, 6 and ends at 105, 206.
  ASSERT_TRUE(sim.set_window_pos(a, kHwndTop, 5, 6, 7, 8, kSwpNoZOrder | kSwpNoSize | kSwpNoActivate));
  EXPECT_EQ(sim.window_rect(a), (Rect{5, 6, 105, 206}));
  EXPECT_EQ(sim.enum_windows()[sim.enum_windows().size() - 2], a) << "NOZORDER left it below b, above Progman";
  EXPECT_EQ(sim.foreground_window(), 0u);
  // Now the position is ignored and the size counts: 5 + 30 = 35 and 6 + 40 = 46. The same call
  // hides the window.
  ASSERT_TRUE(sim.set_window_pos(a, kHwndTop, 0, 0, 30, 40, kSwpNoMove | kSwpHideWindow));
  EXPECT_EQ(sim.window_rect(a), (Rect{5, 6, 35, 46}));
  EXPECT_FALSE(sim.is_window_visible(a));
  // A window that is not a sibling cannot be the insert-after target.
  EXPECT_FALSE(sim.set_window_pos(b, sim.defview(), 0, 0, 0, 0, kSwpNoMove | kSwpNoSize));
  // The icon view lives inside the shell's windows while b is top-level, so the two have no common
  // z-order.
  EXPECT_EQ(sim.last_error(), kErrorInvalidWindowHandle);
  // Without NOACTIVATE a visible top-level window comes to the foreground.
  ASSERT_TRUE(sim.set_window_pos(b, kHwndTop, 0, 0, 0, 0, kSwpNoMove | kSwpNoSize));
  EXPECT_EQ(sim.foreground_window(), b);
}

TEST(SimDesktopTest, ScreenRectanglesFollowTheParentChainAndFrames) {
  SimDesktop sim;
  const Hwnd framed = sim.add_window({.style = kWsOverlappedWindow | kWsVisible, .rect = {100, 100, 500, 400}});
  // A child's rectangle is given relative to the client area of its parent, not to the parent's
  // outer corner.
  const Hwnd child = sim.add_window({.style = kWsChild | kWsVisible, .rect = {10, 20, 60, 70}, .parent = framed});
  const Hwnd grandchild = sim.add_window({.style = kWsChild | kWsVisible, .rect = {1, 2, 11, 12}, .parent = child});
  // The frame takes 8 px at the left and 31 px at the top, so the client area starts at 108, 131.
  // Adding 10, 20 gives 118, 151, and the grandchild adds another 1, 2.
  EXPECT_EQ(sim.window_rect(child), (Rect{118, 151, 168, 201}));
  EXPECT_EQ(sim.window_rect(grandchild), (Rect{119, 153, 129, 163}));
  // The client size is what the frame leaves: 400 - 2 x 8 = 384 wide and 300 - 31 - 8 = 261 high.
  EXPECT_EQ(sim.client_rect(framed), (Rect{0, 0, 384, 261}));
  EXPECT_EQ(sim.client_to_screen(framed, {0, 0}), (Point{108, 131}));
  // The point lies inside all three windows, and the innermost one must be found.
  EXPECT_EQ(sim.window_from_point({120, 155}), grandchild);
  sim.show_window(framed, kSwHide);
  EXPECT_FALSE(sim.is_window_visible(grandchild)) << "visibility includes every ancestor";
  EXPECT_NE(sim.window_from_point({120, 155}), grandchild);
}

TEST(SimDesktopTest, ShellLayoutsAnswerTheSpawnMessageIdempotently) {
  // Counts WorkerW windows both at the top level and below Progman, because the layouts put them
  // in different places.
  auto workers = [](SimDesktop& sim) {
    int n = 0;
    for (Hwnd h : sim.enum_windows()) n += sim.class_name(h) == "WorkerW";
    for (Hwnd h : sim.enum_child_windows(sim.progman())) n += sim.class_name(h) == "WorkerW";
    return n;
  };
  {
    SCOPED_TRACE("classic");
    SimDesktop sim({.shell = {.layout = ShellLayout::Classic}});
    const Hwnd progman = sim.progman();
    EXPECT_EQ(sim.get_parent(sim.defview()), progman);
    EXPECT_EQ(workers(sim), 0);
    EXPECT_EQ(sim.get_ex_style(progman) & kWsExNoRedirectionBitmap, 0u);
    // Sent twice, as the second message must not create another pair. In this layout the answer is
    // 0 even though the work was done, so 0 alone doesn't mean failure.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(sim.send_message_timeout(progman, 0x052C, 0xD, 1, 0, 1000), 0u);
    EXPECT_EQ(workers(sim), 2);
    const Hwnd icons = sim.get_parent(sim.defview());
    EXPECT_EQ(sim.class_name(icons), "WorkerW");
    // The window that now holds the icons is a sibling of Progman, no longer something inside it.
    EXPECT_EQ(sim.get_ancestor(icons, Ancestor::Parent), sim.get_ancestor(progman, Ancestor::Parent));
    // Expected order from the top: the WorkerW with the icons, the empty WorkerW, Progman. The
    // empty one is found as the next sibling after the icons' host.
    const Hwnd empty = sim.get_window(icons, Relation::Next);
    EXPECT_EQ(empty, sim.shell_workerw());
    EXPECT_TRUE(sim.is_window_visible(empty));
    EXPECT_EQ(sim.get_window(empty, Relation::Child), 0u);
    EXPECT_EQ(sim.get_window(empty, Relation::Next), progman);
  }
  for (ShellLayout layout : {ShellLayout::Raised, ShellLayout::ChildWorkerW}) {
    SCOPED_TRACE(layout == ShellLayout::Raised ? "raised" : "child WorkerW");
    // Starting with spawned set to false leaves the layout without its WorkerW, so the message has
    // something to create.
    SimDesktop sim({.shell = {.layout = layout, .spawned = false}});
    EXPECT_EQ((sim.get_ex_style(sim.progman()) & kWsExNoRedirectionBitmap) != 0, layout == ShellLayout::Raised);
    EXPECT_EQ(workers(sim), 0);
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(sim.send_message_timeout(sim.progman(), 0x052C, 0, 0, 0, 1000));
    EXPECT_EQ(workers(sim), 1);
    // In both of these layouts the single WorkerW is a child of Progman and lies below the icon
    // view, instead of being a top-level window.
    EXPECT_EQ(sim.get_parent(sim.shell_workerw()), sim.progman());
    EXPECT_EQ(sim.get_window(sim.progman(), Relation::Child), sim.defview()) << "the icons stay on top";
  }
}

TEST(SimDesktopTest, HungShellTimesOutOnTheVirtualClock) {
  SimDesktop sim({.shell = {.hung = true}});
  const auto t0 = sim.clock().now();
  // The timeout is spent on the virtual clock: it moves by exactly 1000 while the test itself does
  // not have to wait.
  EXPECT_FALSE(sim.send_message_timeout(sim.progman(), 0x052C, 0xD, 1, kSmtoNormal, 1000));
  EXPECT_EQ(sim.last_error(), kErrorTimeout);
  EXPECT_EQ(sim.clock().now() - t0, Clock::Duration{1000});
  // The same message succeeds once the shell responds again, so the timeout leaves no lasting
  // damage.
  sim.set_shell_hung(false);
  EXPECT_TRUE(sim.send_message_timeout(sim.progman(), 0x052C, 0xD, 1, kSmtoNormal, 1000));
}

TEST(SimDesktopTest, ClockActionsRunWithoutHoldingTheClock) {
  // A due action takes the desktop's lock, and the desktop reads the clock
  // under its own lock: the clock must not be held while an action runs, or
  // two threads can take the two locks in opposite orders. Here another
  // thread reads the clock while an action runs.
  VirtualClock clock;
  const auto t0 = clock.now();
  std::promise<Clock::TimePoint> seen;
  auto read = seen.get_future();
  std::thread reader;
  bool read_while_running = false;
  // If the clock were held during the action, the reader would block and the bounded wait would
  // end with false, so the test fails instead of hanging.
  clock.schedule(Clock::Duration{200}, [&] {
    reader = std::thread([&] { seen.set_value(clock.now()); });
    read_while_running = read.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  });
  clock.advance(Clock::Duration{1000});
  // The thread is started inside the action, so it can be joined only after advance() has run that
  // action.
  reader.join();
  EXPECT_TRUE(read_while_running);
  // During the action the clock shows the action's due time, 200, not the target of the advance.
  // It reaches 1000 when advance() is done.
  EXPECT_EQ(read.get() - t0, Clock::Duration{200});
  EXPECT_EQ(clock.now() - t0, Clock::Duration{1000});
}

TEST(SimDesktopTest, ExplorerRestartIsSeenByTopLevelAndChildWindows) {
  SimDesktop sim;
  Recorder rec;
  ASSERT_TRUE(sim.register_window_class("Own", rec.proc()));
  // Three windows with different fates: a top-level one that survives, a child inside it, and a
  // host that is moved into the shell and dies with it.
  const Hwnd top = sim.create_window({0, "Own", "tray", kWsPopup, 0, 0, 1, 1, 0});
  const Hwnd inner = sim.create_window({0, "Own", "inner", kWsChild, 0, 0, 1, 1, top});
  const Hwnd host = sim.create_window({0, "Own", "host", kWsPopup, 0, 0, 1, 1, 0});
  // The child style is set before the re-parenting, so the host is a proper child of the WorkerW
  // when the shell goes down.
  sim.set_style(host, kWsChild | kWsVisible | kWsClipSiblings);
  const Hwnd old_worker = sim.shell_workerw();
  const Hwnd old_progman = sim.progman();
  ASSERT_NE(sim.set_parent(host, old_worker), 0u);

  sim.restart_explorer();
  // Registering the same text again gives the same number, so the test can ask for it after the
  // restart and still recognise the message.
  const std::uint32_t taskbar_created = sim.register_window_message("TaskbarCreated");
  // The gap: the old shell is gone and the new one is not there yet.
  EXPECT_EQ(sim.progman(), 0u);
  EXPECT_EQ(sim.find_window_ex(0, 0, "Progman"), 0u);
  EXPECT_TRUE(rec.got(host, kWmDestroy)) << "the window inside the shell died with it";
  EXPECT_FALSE(sim.is_window(host));
  EXPECT_FALSE(sim.is_window(old_worker));
  EXPECT_FALSE(sim.is_window(old_progman));
  // The new shell appears when the virtual clock passes the gap; without this step Progman would
  // stay 0.
  sim.clock().advance(kExplorerRestartGap);
  EXPECT_NE(sim.progman(), 0u);
  EXPECT_FALSE(rec.got(top, taskbar_created)) << "it waits in the window's message queue";
  // Delivers the queued broadcast. The host got none, as it was destroyed before the message was
  // posted.
  sim.pump();

  EXPECT_TRUE(rec.got(top, taskbar_created));
  EXPECT_FALSE(rec.got(inner, taskbar_created)) << "only top-level windows hear TaskbarCreated";
  EXPECT_FALSE(rec.got(inner, kWmDestroy));
  EXPECT_TRUE(sim.is_window(inner));
  EXPECT_FALSE(rec.got(host, taskbar_created));
  // The new shell has new handles, so code that stored the old ones has to look them up again.
  EXPECT_NE(sim.progman(), old_progman);
  EXPECT_NE(sim.shell_workerw(), 0u);
  EXPECT_NE(sim.taskbar(), 0u);
}

TEST(SimDesktopTest, InjectedFailuresAndTheJournal) {
  SimDesktop sim;
  const Hwnd w = sim.add_window({.rect = {0, 0, 10, 10}});
  // Drops the entries made while setting up, so the indexes below count from the first call under
  // test.
  sim.clear_journal();
  // The next two calls fail with access denied and the third goes through, which allows a retry to
  // be tested.
  sim.fail_next("set_parent", 2, kErrorAccessDenied);
  EXPECT_EQ(sim.set_parent(w, sim.progman()), 0u);
  EXPECT_EQ(sim.last_error(), kErrorAccessDenied);
  EXPECT_EQ(sim.set_parent(w, sim.progman()), 0u);
  EXPECT_NE(sim.set_parent(w, sim.progman()), 0u);
  sim.set_style(w, 0x1234);
  const auto journal = sim.journal();
  // Two failures, one success and the style change make four entries. Failed calls are recorded
  // with their error number, here 5 for access denied.
  ASSERT_EQ(journal.size(), 4u);
  EXPECT_EQ(journal[0], "set_parent failed 5");
  EXPECT_EQ(journal[2], fmt::format("set_parent {:#x} {:#x}", w, sim.progman()));
  // Styles are written with eight hex digits, so 0x1234 appears as 0x00001234, while window
  // handles are not padded.
  EXPECT_EQ(journal[3], fmt::format("set_style {:#x} 0x00001234", w));
  // Layered attributes need the layered bit, as on Windows.
  EXPECT_FALSE(sim.set_layered_window_attributes(w, 0, 255, kLwaAlpha));
  // Setting the extended style is enough to make the same call succeed.
  sim.set_ex_style(w, kWsExLayered);
  EXPECT_TRUE(sim.set_layered_window_attributes(w, 0, 255, kLwaAlpha));
  EXPECT_EQ(sim.layered_alpha(w), 255);
  // A setter's 0 answer is a failure only when the error says so.
  sim.fail_next("set_user_data", 1, kErrorAccessDenied);
  // This 0 is a failure, while the 0 from the next call is the old value. A caller can tell them
  // apart only through last_error(), which the successful call resets to 0.
  EXPECT_EQ(sim.set_user_data(w, 0x00FF00FF), 0);
  EXPECT_EQ(sim.last_error(), kErrorAccessDenied);
  EXPECT_EQ(sim.set_user_data(w, 0x00FF00FF), 0) << "the previous value";
  EXPECT_EQ(sim.last_error(), 0u);
}

TEST(SimDesktopTest, PostedMessagesWaitForThePumpAndSendsAnswerAtOnce) {
  SimDesktop sim;
  Recorder rec;
  // Records the message first and then answers just one number itself; nullopt means the procedure
  // has no answer of its own.
  ASSERT_TRUE(sim.register_window_class("Own", [&](Hwnd h, std::uint32_t msg, std::uintptr_t w,
                                                   std::intptr_t l) -> std::optional<std::intptr_t> {
    rec.proc()(h, msg, w, l);
    if (msg == 0x8001) return static_cast<std::intptr_t>(w + 1);
    return std::nullopt;
  }));
  const Hwnd w = sim.create_window({0, "Own", "", kWsPopup, 0, 0, 1, 1, 0});
  EXPECT_TRUE(rec.got(w, kWmCreate));
  // The sent message is answered within the call, without a pump: 41 goes in and 41 + 1 = 42 comes
  // back.
  EXPECT_EQ(sim.send_message_timeout(w, 0x8001, 41, 0, kSmtoNormal, 100), 42u);
  EXPECT_TRUE(sim.post_message(w, 0x8002, 0, 0));
  EXPECT_FALSE(rec.got(w, 0x8002));
  sim.pump();
  EXPECT_TRUE(rec.got(w, 0x8002));
  // Only the process that owns a window may destroy it, and Progman belongs to the shell.
  EXPECT_FALSE(sim.destroy_window(sim.progman())) << "another process's window";
  EXPECT_EQ(sim.last_error(), kErrorAccessDenied);
  EXPECT_TRUE(sim.destroy_window(w));
  // After the window is gone, posting to its handle fails at once instead of leaving a message in
  // a queue.
  EXPECT_FALSE(sim.post_message(w, 0x8002, 0, 0));
  EXPECT_EQ(sim.last_error(), kErrorInvalidWindowHandle);
}

TEST(SimDesktopTest, MonitorsWithDpiMakeTheVirtualScreen) {
  SimDesktop sim({.monitors = {{.rect = {0, 0, 2560, 1440}, .dpi = 144, .primary = true, .taskbar = true},
                               {.rect = {-1920, 200, 0, 1280}, .dpi = 96}}});
  // The second monitor lies to the left and starts at -1920, so the virtual screen starts there
  // too. Its width is 1920 + 2560 = 4480, and its height runs from 0 to 1440 because the second
  // monitor fits in between.
  EXPECT_EQ(sim.system_metric(kSmXVirtualScreen), -1920);
  EXPECT_EQ(sim.system_metric(kSmYVirtualScreen), 0);
  EXPECT_EQ(sim.system_metric(kSmCxVirtualScreen), 4480);
  EXPECT_EQ(sim.system_metric(kSmCyVirtualScreen), 1440);
  EXPECT_EQ(sim.system_metric(kSmCMonitors), 2);
  const auto monitors = sim.enum_display_monitors();
  ASSERT_EQ(monitors.size(), 2u);
  const auto primary = sim.monitor_info(monitors[0].monitor);
  ASSERT_TRUE(primary);
  EXPECT_TRUE(primary->primary);
  // The taskbar is 48 px high at 96 DPI, so 48 x 144 / 96 = 72, and 1440 - 72 = 1368.
  EXPECT_EQ(primary->work, (Rect{0, 0, 2560, 1368})) << "a 72 px taskbar at 144 DPI";
  EXPECT_EQ(sim.window_rect(sim.taskbar()), (Rect{0, 1368, 2560, 1440}));
  EXPECT_EQ(sim.monitor_dpi(monitors[1].monitor), 96u);
  EXPECT_TRUE(sim.display_device_path(sim.monitor_info(monitors[1].monitor)->device_name));
  // The monitor holding the larger part; off-screen windows fall back as asked.
  const Hwnd straddling = sim.add_window({.rect = {-100, 300, 400, 600}});
  // The window runs from -100 to 400: 100 px lie on the left monitor and 400 px on the primary
  // one, which therefore wins.
  EXPECT_EQ(sim.monitor_from_window(straddling, kMonitorDefaultToNull), monitors[0].monitor);
  const Hwnd away = sim.add_window({.rect = {-5000, 300, -4900, 400}});
  // This window ends at -4900, far left of both monitors. The three flags then give nothing, the
  // primary monitor, or the left one as the nearest.
  EXPECT_EQ(sim.monitor_from_window(away, kMonitorDefaultToNull), 0u);
  EXPECT_EQ(sim.monitor_from_window(away, kMonitorDefaultToPrimary), monitors[0].monitor);
  EXPECT_EQ(sim.monitor_from_window(away, kMonitorDefaultToNearest), monitors[1].monitor);
  EXPECT_EQ(sim.window_dpi(straddling), 144u);
}

}  // namespace
}  // namespace calyvane::sim

namespace calyvane::sim {
namespace {

// A window can have an owner and a different parent at the same time. This pins down which of them
// get_parent reports when the style carries both the popup and the child bit.
TEST(SimDesktopWindowsTest, PopupIsLookedAtBeforeChild) {
  SimDesktop sim;
  ASSERT_TRUE(sim.register_window_class("Own", nullptr));
  const Hwnd owner = sim.create_window({0, "Own", "owner", kWsPopup, 0, 0, 100, 100, 0});
  const Hwnd parent = sim.create_window({0, "Own", "parent", kWsPopup, 0, 0, 100, 100, 0});
  const Hwnd window = sim.create_window({0, "Own", "w", kWsPopup, 0, 0, 10, 10, owner});
  // The parent changes but the owner given at creation is kept, which the next check relies on.
  ASSERT_NE(sim.set_parent(window, parent), 0u);
  sim.set_style(window, kWsPopup | kWsChild);  // both bits, as a detach's first write leaves it
  EXPECT_EQ(sim.get_parent(window), owner);
  sim.set_style(window, kWsChild);
  EXPECT_EQ(sim.get_parent(window), parent);
}

TEST(SimDesktopWindowsTest, MinimiseParksAndActivatesTheNextWindowMaximiseFillsTheWorkArea) {
  SimDesktop sim;
  const Hwnd below = sim.add_app_window(AppKind::Normal);
  const Hwnd app = sim.add_app_window(AppKind::Normal);
  // Taken before minimising, because restoring must bring back exactly this rectangle.
  const Rect normal = *sim.window_rect(app);
  ASSERT_EQ(sim.foreground_window(), app);
  sim.show_window(app, kSwMinimize);
  // A minimised window is parked far off-screen but still exists, so its rectangle can't be used
  // to find its monitor or its real size.
  EXPECT_EQ(sim.window_rect(app)->left, -32000);
  EXPECT_EQ(sim.window_rect(app)->top, -32000);
  EXPECT_TRUE(sim.is_iconic(app));
  EXPECT_EQ(sim.foreground_window(), below);
  sim.show_window(app, kSwRestore);
  EXPECT_EQ(sim.window_rect(app), normal);
  EXPECT_EQ(sim.foreground_window(), app);

  sim.show_window(app, kSwShowMaximized);
  // The work area is 1920 x 1032, that is 1080 less the 48 px taskbar. The frame hangs over by 8
  // px on each side, which gives -8, -8, 1928, 1040.
  EXPECT_EQ(sim.window_rect(app), (Rect{-8, -8, 1928, 1040})) << "the work area, the frame hanging over";
  sim.show_window(app, kSwRestore);
  EXPECT_EQ(sim.window_rect(app), normal);

  // The last window minimised: the desktop is in front.
  sim.show_window(below, kSwMinimize);
  // Both windows are minimised now, so there is no application window left to activate.
  sim.show_window(app, kSwMinimize);
  EXPECT_EQ(sim.foreground_window(), sim.progman());
}

TEST(SimDesktopWindowsTest, FrameFollowsAStyleChangeOnlyAfterFrameChangedAndScalesWithDpi) {
  SimDesktop sim({.monitors = {{.rect = {0, 0, 2560, 1440}, .dpi = 144, .primary = true}}});
  const Hwnd aware = sim.add_window({.style = kWsOverlappedWindow | kWsVisible, .rect = {100, 100, 500, 400}});
  // At 144 DPI the frame grows by half: 8 becomes 12, and 31 becomes 46.5, cut down to 46. The
  // client area thus starts at 112, 146.
  EXPECT_EQ(sim.client_to_screen(aware, {0, 0}), (Point{112, 146})) << "8 and 31 px at 150 %";
  sim.set_style(aware, kWsPopup | kWsVisible);
  EXPECT_EQ(sim.client_to_screen(aware, {0, 0}), (Point{112, 146})) << "the old frame until SWP_FRAMECHANGED";
  // Nothing moves, resizes or changes order here; the call serves only to make the frame be
  // computed again from the new style.
  ASSERT_TRUE(sim.set_window_pos(aware, 0, 0, 0, 0, 0, kSwpNoMove | kSwpNoSize | kSwpNoZOrder | kSwpFrameChanged));
  EXPECT_EQ(sim.client_to_screen(aware, {0, 0}), (Point{100, 100}));
  const Hwnd unaware = sim.add_window({.style = kWsOverlappedWindow | kWsVisible,
                                       .rect = {100, 100, 500, 400},
                                       .dpi_context = kDpiContextUnaware});
  // A window that is unaware of DPI keeps the plain 8 and 31 px although the monitor runs at 144.
  EXPECT_EQ(sim.client_to_screen(unaware, {0, 0}), (Point{108, 131}));
}

TEST(SimDesktopWindowsTest, DpiAwarenessIsPerThreadAndPerWindow) {
  SimDesktop sim({.monitors = {{.rect = {0, 0, 2560, 1440}, .dpi = 144, .primary = true}}});
  ASSERT_TRUE(sim.register_window_class("Own", nullptr));
  EXPECT_EQ(sim.thread_dpi_awareness(), kDpiAwarenessUnaware);
  // A window takes its awareness from the thread at the moment of creation, so this one stays at
  // 96 even after the thread changes its context.
  const Hwnd unaware = sim.create_window({0, "Own", "u", kWsPopup, 0, 0, 100, 100, 0});
  EXPECT_EQ(sim.window_dpi(unaware), 96u);
  EXPECT_EQ(sim.window_dpi_awareness(unaware), kDpiAwarenessUnaware);

  // The call returns the context it replaces, so a caller can put it back afterwards.
  EXPECT_EQ(sim.set_thread_dpi_awareness_context(kDpiContextPerMonitorAwareV2), kDpiContextUnaware);
  const Hwnd aware = sim.create_window({0, "Own", "a", kWsPopup, 0, 0, 100, 100, 0});
  EXPECT_EQ(sim.window_dpi(aware), 144u);
  EXPECT_EQ(sim.window_dpi_awareness(aware), kDpiAwarenessPerMonitorAware);
  EXPECT_EQ(sim.window_dpi_awareness(0x1), kDpiAwarenessInvalid);
  // Starts with a value that the check below does not accept, so a thread that wrote nothing would
  // be noticed.
  std::int32_t other_thread = -2;
  std::thread([&] { other_thread = sim.thread_dpi_awareness(); }).join();
  EXPECT_EQ(other_thread, kDpiAwarenessUnaware) << "another thread keeps the process's awareness";

  // Own windows of different awareness cannot be parented to each other.
  EXPECT_EQ(sim.set_parent(unaware, aware), 0u);
  EXPECT_EQ(sim.last_error(), kErrorInvalidState);
  // The counterpart to the refusal: with equal awareness on both sides the re-parenting works.
  const Hwnd aware2 = sim.create_window({0, "Own", "a2", kWsPopup, 0, 0, 100, 100, 0});
  EXPECT_NE(sim.set_parent(aware2, aware), 0u);
}

TEST(SimDesktopWindowsTest, ReadingAnOwnTitleSendsWmGetTextTheInternalReadDoesNot) {
  SimDesktop sim;
  Recorder rec;
  ASSERT_TRUE(sim.register_window_class("Own", rec.proc()));
  const Hwnd own = sim.create_window({0, "Own", "Calyvane", kWsPopup, 0, 0, 10, 10, 0});
  const Hwnd other = sim.add_window({.title = "Other"});
  // The internal read comes first, while the recorder has not yet seen a title request; after
  // window_text(own) this could no longer be checked.
  EXPECT_EQ(sim.internal_window_text(own), "Calyvane");
  EXPECT_FALSE(rec.got(own, kWmGetText));
  EXPECT_EQ(sim.window_text(other), "Other");
  EXPECT_EQ(sim.window_text(own), "Calyvane");
  EXPECT_TRUE(rec.got(own, kWmGetText));
}

// From another thread the title read waits for the window's thread: answered
// once that thread pumps, a deadlock when it waits on the reader instead.
TEST(SimDesktopWindowsTest, AnOwnTitleReadFromAnotherThreadWaitsForTheWindowsThread) {
  SimDesktop sim;
  ASSERT_TRUE(sim.register_window_class("Own", nullptr));
  const Hwnd own = sim.create_window({0, "Own", "Calyvane", kWsPopup, 0, 0, 10, 10, 0});

  std::atomic<bool> done{false};
  std::string title;
  std::thread reader([&] {
    title = sim.window_text(own);
    done = true;
  });
  // The reader is stuck until this thread handles its request, so the loop has to keep pumping.
  // Joining the reader first would leave both threads waiting.
  while (!done) {
    sim.pump();
    std::this_thread::yield();
  }
  reader.join();
  EXPECT_EQ(title, "Calyvane");

  // Leaves the journal with just the entries of the read that follows, so the deadlock note is the
  // second of two.
  sim.clear_journal();
  std::thread([&] { title = sim.window_text(own); }).join();  // this thread never pumps meanwhile
  // The simulation gives up and returns an empty title instead of hanging, so the earlier text in
  // the variable must have been overwritten.
  EXPECT_EQ(title, "");
  const auto journal = sim.journal();
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_TRUE(journal[1].ends_with("deadlocked: its thread never pumped")) << journal[1];
  EXPECT_EQ(sim.internal_window_text(own), "Calyvane") << "the internal read never waits";
}

TEST(SimDesktopWindowsTest, ExclusiveModeEndsWhenTheGameIsMinimisedAndBorderlessIsBusy) {
  SimDesktop sim;
  const Hwnd game = sim.add_app_window(AppKind::ExclusiveD3d);
  EXPECT_EQ(sim.query_user_notification_state(), kQunsRunningD3dFullScreen);
  sim.show_window(game, kSwMinimize);
  // The state follows the window, not the process: the game is still there, but minimising it ends
  // the exclusive mode.
  EXPECT_EQ(sim.query_user_notification_state(), kQunsAcceptsNotifications);
  sim.show_window(game, kSwRestore);
  // Restored first, so that hiding is tested as a separate way out of the exclusive mode.
  sim.show_window(game, kSwHide);
  EXPECT_EQ(sim.query_user_notification_state(), kQunsAcceptsNotifications);

  const Hwnd video = sim.add_app_window(AppKind::BorderlessFullscreen);
  // The hidden game no longer counts, so the state comes from the borderless window alone, and it
  // is a different one from exclusive mode.
  EXPECT_EQ(sim.query_user_notification_state(), kQunsBusy);
  sim.show_window(video, kSwMinimize);
  EXPECT_EQ(sim.query_user_notification_state(), kQunsAcceptsNotifications);
}

TEST(SimDesktopWindowsTest, HandlesOfDestroyedWindowsComeBackAfterAWhile) {
  SimDesktop sim;
  ASSERT_TRUE(sim.register_window_class("Own", nullptr));
  const Hwnd first = sim.create_window({0, "Own", "", kWsPopup, 0, 0, 1, 1, 0});
  ASSERT_TRUE(sim.destroy_window(first));
  bool reused = false;
  // Creates and destroys up to 40 windows and stops as soon as the first handle turns up again.
  // Code that keeps a handle must therefore check that it still names the same window.
  for (int i = 0; i < 40 && !reused; ++i) {
    const Hwnd h = sim.create_window({0, "Own", "", kWsPopup, 0, 0, 1, 1, 0});
    reused = h == first;
    ASSERT_TRUE(sim.destroy_window(h));
  }
  EXPECT_TRUE(reused) << "a stale handle may name a new window";
}

TEST(SimDesktopWindowsTest, MonitorsComeGoAndChangeWithTheirMessages) {
  SimDesktop sim;
  Recorder rec;
  ASSERT_TRUE(sim.register_window_class("Own", rec.proc()));
  // The context is switched around the two create calls so that one window is aware and the other
  // is not; everything else about them is equal.
  sim.set_thread_dpi_awareness_context(kDpiContextPerMonitorAwareV2);
  const Hwnd aware = sim.create_window({0, "Own", "a", kWsPopup, 100, 100, 400, 300, 0});
  sim.set_thread_dpi_awareness_context(kDpiContextUnaware);
  const Hwnd unaware = sim.create_window({0, "Own", "u", kWsPopup, 100, 100, 400, 300, 0});
  const Hmonitor primary = sim.monitor_handles()[0];
  // With no window at all, the nearest monitor falls back to the primary one, and only the null
  // flag gives 0.
  EXPECT_EQ(sim.monitor_from_window(0, kMonitorDefaultToPrimary), primary);
  EXPECT_EQ(sim.monitor_from_window(0, kMonitorDefaultToNearest), primary);
  EXPECT_EQ(sim.monitor_from_window(0, kMonitorDefaultToNull), 0u);

  const Hmonitor added = sim.add_monitor({.rect = {1920, 0, 3840, 1080}, .dpi = 96});
  EXPECT_EQ(sim.enum_display_monitors().size(), 2u);
  EXPECT_EQ(sim.window_rect(sim.progman()), (Rect{0, 0, 3840, 1080})) << "the shell covers the new virtual screen";
  sim.pump();
  EXPECT_TRUE(rec.got(aware, kWmDisplayChange));
  EXPECT_TRUE(rec.got(unaware, kWmDisplayChange));
  // Adding a monitor leaves the DPI under this window as it was, so it hears about the display
  // change alone.
  EXPECT_FALSE(rec.got(aware, kWmDpiChanged));

  // Forgets the earlier messages, so the checks below see only what the DPI change causes.
  rec.seen.clear();
  ASSERT_TRUE(sim.change_monitor(primary, Rect{0, 0, 2560, 1440}, 144));
  EXPECT_FALSE(rec.got(aware, kWmDpiChanged)) << "posted, not sent";
  sim.pump();
  EXPECT_TRUE(rec.got(aware, kWmDpiChanged));
  EXPECT_FALSE(rec.got(unaware, kWmDpiChanged)) << "an unaware window is never told";
  EXPECT_EQ(sim.window_dpi(aware), 144u);
  // The unaware window goes on reading 96, which fits with it not being told about the change.
  EXPECT_EQ(sim.window_dpi(unaware), 96u);

  ASSERT_TRUE(sim.remove_monitor(added));
  EXPECT_EQ(sim.enum_display_monitors().size(), 1u);
  // The handle of a removed monitor gives no information any more, so the result must be checked
  // before use.
  EXPECT_FALSE(sim.monitor_info(added));
  // Back to the primary monitor alone, whose new width of 2560 is now the whole virtual screen.
  EXPECT_EQ(sim.system_metric(kSmCxVirtualScreen), 2560);
}

}  // namespace
}  // namespace calyvane::sim
