// The desktop-wallpaper plug-in on the simulated desktop, called the way a
// page calls it: "plugin:wallpaper|<command>" through a headless shell.
#include <gtest/gtest.h>

#include <chrono>
#include <atomic>
#include <map>
#include <thread>
#include <memory>

#include <fmt/format.h>

#include "platform/headless/headless_shell.hpp"
#include "platform/sim/sim_desktop.hpp"
#include "platform/sim/sim_desktop_image.hpp"
#include "wallpaper/plugin/wallpaper_plugin.hpp"

namespace calyvane::wallpaper {
namespace {

using namespace win;
using nlohmann::json;
using shell::CommandAnswer;
using sim::SimDesktop;

// Sends the plug-in's commands through a headless shell and checks the answers, the emitted events
// and what became of the windows on the simulated desktop. PluginFixture ties these together with
// a map from window label to native handle, which the plug-in reads through a hook. Explorer
// restarts and raw input are fed into the simulation, and pump() must run before the plug-in's
// helper window reacts to them. Sleeping and thread starts also go through hooks, so tests can
// count or refuse them. Time limits follow the simulation's clock, which a test advances by hand.
constexpr std::array kCommands = {"attach",          "detach",          "reset",
                                  "pin",             "unpin",           "capabilities",
                                  "is_attached",     "is_pinned",       "set_interactive",
                                  "set_wallpaper_image", "get_wallpaper_image", "start_occlusion_monitor",
                                  "stop_occlusion_monitor"};

// The second monitor lies left of the primary one, at x from -1280 to 0, so a placement that
// mishandles negative coordinates shows up.
sim::SimConfig two_monitors(sim::ShellLayout layout) {
  sim::SimConfig c;
  c.monitors = {{Rect{0, 0, 1920, 1080}, 96, true, true}, {Rect{-1280, 0, 0, 1024}, 96, false, false}};
  c.shell.layout = layout;
  return c;
}

// Owns the simulated desktop, the plug-in and the shell for one test. The hooks and the window
// procedure capture this, so the fixture must stay where it was constructed, and its destructor
// waits for the background threads before the members go away.
class PluginFixture {
 public:
  // With windows set to false the plug-in gets neither a desktop nor an image object, which is how
  // the tests play a platform without a Windows desktop.
  explicit PluginFixture(sim::SimConfig config = two_monitors(sim::ShellLayout::Classic), bool windows = true)
      : sim_(std::make_shared<SimDesktop>(std::move(config))), image_(std::make_shared<sim::SimDesktopImage>()) {
    sim_->register_window_class("Own", [this](Hwnd h, std::uint32_t msg, std::uintptr_t, std::intptr_t) {
      std::lock_guard lock(mu_);
      // Counts what reaches the window's own procedure, so a test can tell whether a subclass
      // placed in front of it passes messages on.
      ++seen_[{h, msg}];
      return 0;
    });
    WallpaperDeps deps;
    // The plug-in shares the simulation's clock, so throttling and focus limits move only when a
    // test advances that clock.
    deps.clock = &sim_->clock();
    if (windows) deps.desktop = sim_;
    deps.handle_of = [this](shell::ShellWindow& w) -> std::optional<Hwnd> {
      std::lock_guard lock(mu_);
      auto it = handles_.find(w.label());
      // A label without a handle is not an error here. It is add_window() and remap() that fill
      // the map, under the same lock.
      if (it == handles_.end()) return std::nullopt;
      return it->second;
    };
    deps.sleep = [this](std::chrono::milliseconds d) {
      // The 500 ms pause, taken once per reattach pass, is counted and returns at once. A 1000 ms
      // sleep becomes a real 5 ms nap, so a repeating loop does not spin. Other durations return
      // immediately.
      if (d == std::chrono::milliseconds(500)) ++pauses_;
      if (d == std::chrono::milliseconds(1000)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    deps.start_thread = [this](std::function<void()> body) {
      // Counted before the refusal, so a refused start shows up in thread_starts_ too.
      ++thread_starts_;
      if (refuse_threads_) return false;
      // Nobody can join a detached thread, so the destructor polls the plug-in's state instead to
      // learn when the work is over.
      std::thread(std::move(body)).detach();
      return true;
    };
    plugin_ = std::make_shared<WallpaperPlugin>(std::move(deps), windows ? image_ : nullptr);
    shell::ShellBuilder b;
    // These checks use EXPECT because the ASSERT macros cannot be used in a constructor.
    EXPECT_TRUE(b.plugin(shell::PluginSlot::DesktopWallpaper, plugin_));
    shell::PermissionTable perms;
    for (const char* c : kCommands) perms.grant(fmt::format("plugin:wallpaper|{}", c), {"page"});
    // The unknown command gets a grant as well, so its call passes the permission table and the
    // plug-in itself answers that there is no such command.
    perms.grant("plugin:wallpaper|nothing", {"page"});
    b.permissions(std::move(perms));
    b.setup([p = plugin_](shell::Shell& s) -> Result<void> {
      p->setup(s);
      return {};
    });
    sh_ = std::make_unique<shell::HeadlessShell>(std::move(b), shell::HeadlessOptions{{2, 2}});
    EXPECT_TRUE(sh_->start());
    // call() invokes commands from the window "page", so that window must exist, and it is also
    // the one named in the grants.
    EXPECT_TRUE(sh_->create_window({.label = "page"}));
  }

  // A web-view window of the application with a caption frame (or none).
  Hwnd add_window(const std::string& label, bool framed = true) {
    // A popup style has no caption or border, so its client area equals its window rectangle. The
    // framed style makes the two differ, which placement on a monitor has to allow for.
    const std::uint32_t style = framed ? (kWsOverlappedWindow | kWsVisible) : (kWsPopup | kWsVisible);
    // The window exists twice, as a native window in the simulation and under its label in the
    // shell. The entry in handles_ joins the two.
    const Hwnd h = sim_->create_window({0, "Own", label, style, 100, 100, 800, 600, 0});
    EXPECT_TRUE(sh_->create_window({.label = label}));
    std::lock_guard lock(mu_);
    handles_[label] = h;
    return h;
  }

  ~PluginFixture() {
    // Work started through the hooks still refers to this object. The reattach is awaited first,
    // then the occlusion monitor is told to stop and its threads are counted down, each wait
    // lasting at most 1000 times 10 ms, about ten seconds.
    wait_reattach_done();
    plugin_->state()->stop_occlusion_monitor();
    for (int i = 0; i < 1000 && plugin_->state()->occlusion_threads() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  // The shell's native window for `label` is now `h` (a web view re-created).
  void remap(const std::string& label, Hwnd h) {
    std::lock_guard lock(mu_);
    handles_[label] = h;
  }
  Hwnd new_native_window(std::uint32_t style = kWsOverlappedWindow | kWsVisible) {
    // The new window belongs to no label until remap() assigns it one.
    return sim_->create_window({0, "Own", "", style, 100, 100, 800, 600, 0});
  }
  bool wait_reattach_done() {
    for (int i = 0; i < 1000 && plugin_->state()->reattach_in_progress(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // False means the reattach was still running after about ten seconds, so callers should check
    // the result.
    return !plugin_->state()->reattach_in_progress();
  }

  CommandAnswer call(const std::string& command, json args = json::object()) {
    auto f = sh_->invoke("page", "plugin:wallpaper|" + command, std::move(args));
    // A command that never answers becomes a test failure with a placeholder answer. Without this
    // limit get() would block the whole run.
    if (f.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << command << ": no answer within 10 s";
      return CommandAnswer::failure_text("no answer");
    }
    return f.get();
  }

  std::vector<shell::EmittedEvent> events(std::string_view prefix = "wallpaper://") const {
    std::vector<shell::EmittedEvent> out;
    for (auto& e : sh_->emitted_events())
      if (e.name.starts_with(prefix)) out.push_back(e);
    return out;
  }

  // The messages posted to `to` since the journal was last cleared.
  std::vector<std::string> posts(Hwnd to) {
    std::vector<std::string> out;
    for (auto& line : sim_->journal())
      if (line.starts_with(fmt::format("post_message {:#x} ", to))) out.push_back(line.substr(line.find("msg=")));
    return out;
  }

  // The screen rectangle of the window's client area.
  Rect client_on_screen(Hwnd h) {
    auto c = sim_->client_rect(h);
    // A client rectangle starts at 0,0, so translating that corner to the screen and adding width
    // and height gives its place on the desktop.
    auto o = sim_->client_to_screen(h, {0, 0});
    return Rect{o->x, o->y, o->x + c->width(), o->y + c->height()};
  }

  std::shared_ptr<SimDesktop> sim_;
  std::shared_ptr<sim::SimDesktopImage> image_;
  std::shared_ptr<WallpaperPlugin> plugin_;
  std::unique_ptr<shell::HeadlessShell> sh_;
  std::mutex mu_;
  std::map<std::string, Hwnd> handles_;
  // Messages the windows' own procedure received, by window and message.
  std::map<std::pair<Hwnd, std::uint32_t>, int> seen_;
  int seen(Hwnd h, std::uint32_t msg) {
    std::lock_guard lock(mu_);
    // Indexing creates a zero entry for a pair never seen, so the answer is 0 for a message that
    // did not arrive.
    return seen_[{h, msg}];
  }
  std::atomic<int> pauses_{0};
  std::atomic<int> thread_starts_{0};
  std::atomic<bool> refuse_threads_{false};
};

// The default null stands for a command that succeeds without a value. Comparing a whole answer
// with ok() therefore also checks that nothing else was returned.
CommandAnswer ok(json v = nullptr) { return CommandAnswer::success(std::move(v)); }
CommandAnswer err(std::string text) { return CommandAnswer::failure_text(std::move(text)); }

json label_payload(const std::string& label) { return {{"payload", {{"windowLabel", label}}}}; }

TEST(WallpaperPluginAttach, ClassicAndRaisedLayoutsPutTheClientAreaOnTheMonitor) {
  for (auto layout : {sim::ShellLayout::Classic, sim::ShellLayout::Raised}) {
    SCOPED_TRACE(static_cast<int>(layout));
    PluginFixture f(two_monitors(layout));
    const Hwnd framed = f.add_window("framed", true);
    const Hwnd bare = f.add_window("bare", false);
    const json second = {{"payload", {{"windowLabel", "framed"}, {"monitor", "\\\\.\\DISPLAY2"}}}};
    EXPECT_EQ(f.call("attach", second), ok());
    const Hwnd workerw = f.sim_->shell_workerw();
    ASSERT_NE(workerw, 0u);
    EXPECT_EQ(f.sim_->get_ancestor(framed, Ancestor::Parent), workerw);
    // The client area, not the outer window, has to fill the monitor. The outer rectangle of a
    // framed window is larger and reaches past it.
    EXPECT_EQ(f.client_on_screen(framed), (Rect{-1280, 0, 0, 1024})) << "the frame lies outside the monitor";
    // The preference is 1 while attached and goes back to 0 on detach, checked further down.
    EXPECT_EQ(f.sim_->corner_preference(framed), 1u);

    f.sim_->clear_journal();
    // The payload may also be an array in field order: label, monitor, then the two forwarding
    // flags.
    EXPECT_EQ(f.call("attach", {{"payload", json::array({"bare", "\\\\.\\DISPLAY1", false, false})}}), ok());
    EXPECT_EQ(f.client_on_screen(bare), (Rect{0, 0, 1920, 1080}));
    int moves = 0;
    // Without a frame the window and client rectangles coincide, so a second, correcting placement
    // would be needless.
    for (auto& line : f.sim_->journal()) moves += line.starts_with(fmt::format("set_window_pos {:#x}", bare));
    EXPECT_EQ(moves, 1) << "a frameless window is placed once";

    // Attaching again re-runs the steps but announces nothing new.
    EXPECT_EQ(f.call("attach", second), ok());
    auto ev = f.events();
    // Three attach calls succeeded but two events came out, because a window that is already
    // attached is not announced again.
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].name, "wallpaper://attached");
    EXPECT_EQ(ev[0].payload, (json{{"windowLabel", "framed"}}));
    EXPECT_EQ(f.call("is_attached", label_payload("framed")), ok(true));

    EXPECT_EQ(f.call("detach", label_payload("framed")), ok());
    EXPECT_EQ(f.sim_->get_ancestor(framed, Ancestor::Parent), f.sim_->desktop_window());
    EXPECT_EQ(f.sim_->corner_preference(framed), 0u);
    EXPECT_EQ(f.call("is_attached", label_payload("framed")), ok(false));
    EXPECT_EQ(f.call("detach", label_payload("framed")), ok());
    ev = f.events();
    ASSERT_EQ(ev.size(), 3u) << "a second detach announces nothing";
    EXPECT_EQ(ev[2].name, "wallpaper://detached");
    // Detaching "framed" removes its own entry alone, so "bare" is still listed.
    EXPECT_EQ(f.plugin_->state()->attachments().size(), 1u);
  }
}

TEST(WallpaperPluginAttach, FailuresNameTheirCauseAndLeaveTheFlagAlone) {
  PluginFixture f;
  const Hwnd w = f.add_window("main");
  const auto before = f.sim_->window_rect(w);
  EXPECT_EQ(f.call("attach", {{"payload", {{"windowLabel", "main"}, {"monitor", "\\\\.\\display1"}}}}),
            err("monitor \"\\\\.\\display1\" not found"))
      << "monitor names compare case-sensitively";
  // The monitor name is rejected before the window is touched: neither its rectangle nor its
  // parent has changed.
  EXPECT_EQ(f.sim_->window_rect(w), before);
  EXPECT_EQ(f.sim_->get_ancestor(w, Ancestor::Parent), f.sim_->desktop_window());
  EXPECT_EQ(f.call("attach", label_payload("nowhere")), err("window with label \"nowhere\" not found"));

  // Access denied is Win32 error 5, and its HRESULT form is 0x80070000 + 5 = 0x80070005, the code
  // in the answer. The failed step must leave no flag, event or reattach entry behind.
  f.sim_->fail_next("set_parent", 1, kErrorAccessDenied);
  EXPECT_EQ(f.call("attach", label_payload("main")), err("Access is denied. (0x80070005)"));
  EXPECT_EQ(f.call("is_attached", label_payload("main")), ok(false));
  EXPECT_TRUE(f.events().empty());
  EXPECT_TRUE(f.plugin_->state()->attachments().empty());
}

TEST(WallpaperPluginAttach, ADestroyedWindowLosesItsFlagsAndItsReattachEntry) {
  PluginFixture f;
  f.add_window("main");
  ASSERT_EQ(f.call("attach", label_payload("main")), ok());
  // The state is told of the destruction directly. Dropping the entry matters because a later
  // Explorer restart would otherwise try to reattach a window that is gone.
  f.plugin_->state()->on_window_destroyed("main");
  EXPECT_EQ(f.call("is_attached", label_payload("main")), ok(false));
  EXPECT_TRUE(f.plugin_->state()->attachments().empty());
}

TEST(WallpaperPluginAttach, NoShellDesktopAnswersProgmanNotFound) {
  sim::SimConfig c;
  c.shell.progman = false;
  PluginFixture f(c);
  f.add_window("main");
  EXPECT_EQ(f.call("attach", label_payload("main")), err("Progman window not found"));
}

TEST(WallpaperPluginAttach, ForwardingFlagsDecideTheInputTargets) {
  PluginFixture f;
  const Hwnd w = f.add_window("main");
  // The keyboard flag is left out and counts as false, so the window becomes a mouse-only target.
  EXPECT_EQ(f.call("attach", {{"payload", {{"windowLabel", "main"}, {"forwardMouseInput", true}}}}), ok());
  auto targets = f.plugin_->state()->input_targets();
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_EQ(targets[0].window, w);
  EXPECT_TRUE(targets[0].forward_mouse);
  EXPECT_FALSE(targets[0].forward_keyboard);
  EXPECT_EQ(f.call("set_interactive", {{"payload", {{"windowLabel", "main"}, {"interactive", true}}}}), ok());
  targets = f.plugin_->state()->input_targets();
  ASSERT_EQ(targets.size(), 1u) << "registering a window again replaces its target";
  EXPECT_TRUE(targets[0].forward_keyboard);
  // Attaching again without flags withdraws the input target, although the window itself stays
  // attached.
  EXPECT_EQ(f.call("attach", label_payload("main")), ok());
  EXPECT_TRUE(f.plugin_->state()->input_targets().empty());
}

TEST(WallpaperPluginReattach, ExplorerRestartReattachesWithTheStoredOptions) {
  PluginFixture f;
  f.add_window("main");
  f.add_window("side", false);
  ASSERT_EQ(f.call("attach", {{"payload", {{"windowLabel", "main"}, {"monitor", "\\\\.\\DISPLAY2"}}}}), ok());
  ASSERT_EQ(f.call("attach", label_payload("side")), ok());
  // The helper exists once something is attached. It must survive the restart, since it is what
  // hears about the new shell.
  const Hwnd helper = f.plugin_->state()->helper_window();
  ASSERT_NE(helper, 0u);

  f.sim_->restart_explorer(Clock::Duration{0});
  // The attached windows died with the old shell; the shell made new ones.
  const Hwnd main2 = f.new_native_window();
  const Hwnd side2 = f.new_native_window(kWsPopup | kWsVisible);
  // The map has to be updated before pump(), because handling the restart looks up the labels
  // again and would otherwise find the dead handles.
  f.remap("main", main2);
  f.remap("side", side2);
  f.sim_->pump();
  ASSERT_TRUE(f.sh_->wait_for_event("wallpaper://reattached", std::chrono::seconds(10)));
  // The event wait can end after the first window, while "side" is still being handled, so the
  // test also waits for the whole pass.
  ASSERT_TRUE(f.wait_reattach_done());
  // A single pause means one pass was enough for both windows.
  EXPECT_EQ(f.pauses_, 1);
  EXPECT_EQ(f.sim_->get_ancestor(main2, Ancestor::Parent), f.sim_->shell_workerw());
  EXPECT_EQ(f.sim_->get_ancestor(side2, Ancestor::Parent), f.sim_->shell_workerw());
  EXPECT_EQ(f.client_on_screen(main2), (Rect{-1280, 0, 0, 1024})) << "the monitor's rectangle as stored";
  std::vector<std::string> names;
  for (auto& e : f.events()) names.push_back(e.name + " " + e.payload.at("windowLabel").get<std::string>());
  EXPECT_EQ(names, (std::vector<std::string>{"wallpaper://attached main", "wallpaper://attached side",
                                             "wallpaper://reattached main", "wallpaper://reattached side"}));
  EXPECT_EQ(f.plugin_->state()->helper_window(), helper) << "the helper outlives Explorer";
}

TEST(WallpaperPluginReattach, GivesUpAfterFivePassesWithAFailure) {
  PluginFixture f;
  f.add_window("main");
  ASSERT_EQ(f.call("attach", label_payload("main")), ok());
  // No remap() follows, so the label keeps leading to a destroyed window and each pass fails. The
  // count of passes is read from the pauses: five of them, all within one thread.
  f.sim_->restart_explorer(Clock::Duration{0});  // the window's handle is gone for good
  f.sim_->pump();
  ASSERT_TRUE(f.wait_reattach_done());
  EXPECT_EQ(f.thread_starts_, 1);
  EXPECT_EQ(f.pauses_, 5);
  EXPECT_EQ(f.events().size(), 1u) << "only the first attach was announced";
}

TEST(WallpaperPluginReattach, AFailedThreadStartLetsTheNextRestartTryAgain) {
  PluginFixture f;
  f.add_window("main");
  f.sim_->restart_explorer(Clock::Duration{0});
  f.sim_->pump();
  EXPECT_EQ(f.thread_starts_, 0) << "nothing attached, no helper, no thread";

  ASSERT_EQ(f.call("attach", label_payload("main")), ok());
  f.refuse_threads_ = true;
  f.sim_->restart_explorer(Clock::Duration{0});
  f.remap("main", f.new_native_window());
  f.sim_->pump();
  EXPECT_EQ(f.thread_starts_, 1);
  // The mark set for a running reattach has to be taken back when the thread cannot start,
  // otherwise the next restart would be ignored as already in hand.
  EXPECT_FALSE(f.plugin_->state()->reattach_in_progress());

  f.refuse_threads_ = false;
  f.sim_->restart_explorer(Clock::Duration{0});
  const Hwnd again = f.new_native_window();
  f.remap("main", again);
  f.sim_->pump();
  ASSERT_TRUE(f.sh_->wait_for_event("wallpaper://reattached", std::chrono::seconds(10)));
  // One refused start plus one that ran.
  EXPECT_EQ(f.thread_starts_, 2);
  EXPECT_EQ(f.sim_->get_ancestor(again, Ancestor::Parent), f.sim_->shell_workerw());
}

TEST(WallpaperPluginInput, RawButtonFlagsToOneMessage) {
  struct Case {
    std::uint16_t flags;
    std::optional<MouseMessage> message;
  };
  // No flag at all means a move. An X button number sits in the high word: 0x10000 is 1 << 16 and
  // 0x20000 is 2 << 16. Only one message results from combined flags, so 0x0005 = 0x0001 + 0x0004
  // gives the left press and drops the right one. 0x0400 yields nothing alone but does not hide
  // the release in 0x0408.
  const std::vector<Case> cases = {
      {0x0000, MouseMessage{kWmMouseMove, 0}},       {0x0001, MouseMessage{kWmLButtonDown, 0}},
      {0x0002, MouseMessage{kWmLButtonUp, 0}},       {0x0004, MouseMessage{kWmRButtonDown, 0}},
      {0x0008, MouseMessage{kWmRButtonUp, 0}},       {0x0010, MouseMessage{kWmMButtonDown, 0}},
      {0x0020, MouseMessage{kWmMButtonUp, 0}},       {0x0040, MouseMessage{kWmXButtonDown, 0x10000}},
      {0x0080, MouseMessage{kWmXButtonUp, 0x10000}}, {0x0100, MouseMessage{kWmXButtonDown, 0x20000}},
      {0x0200, MouseMessage{kWmXButtonUp, 0x20000}}, {0x0400, std::nullopt},
      {0x0800, std::nullopt},                        {0x0005, MouseMessage{kWmLButtonDown, 0}},
      {0x0408, MouseMessage{kWmRButtonUp, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(mouse_message_for(c.flags), c.message) << c.flags;
  // x goes into the low word and y into the high word as 16-bit values: 5 is 0005, -2 is FFFE. The
  // 32-bit result FFFE0005 is then sign-extended to 64 bits.
  EXPECT_EQ(make_point_lparam(5, -2), static_cast<std::intptr_t>(0xFFFFFFFFFFFE0005ull));
}

// A web view's render widget inside the window `parent`.
Hwnd add_render_widget(SimDesktop& sim, Hwnd parent) {
  sim.register_window_class("Chrome_RenderWidgetHostHWND",
                            [](Hwnd, std::uint32_t, std::uintptr_t, std::intptr_t) { return 0; });
  // The offset 10,20 lets tests tell widget coordinates from desktop ones: with the parent at the
  // desktop origin, the point 500,300 becomes 490,280.
  return sim.create_window({0, "Chrome_RenderWidgetHostHWND", "", kWsChild | kWsVisible, 10, 20, 300, 200, parent});
}

TEST(WallpaperPluginInput, DesktopClicksAndThrottledMovesReachTheRenderWidget) {
  PluginFixture f;
  const Hwnd main = f.add_window("main", false);
  const Hwnd widget = add_render_widget(*f.sim_, main);
  ASSERT_NE(widget, 0u);
  const Hwnd other = f.add_window("other", false);
  const json payload = {{"payload", {{"windowLabel", "main"}, {"monitor", "\\\\.\\DISPLAY1"}, {"forwardMouseInput", true}}}};
  ASSERT_EQ(f.call("attach", payload), ok());
  ASSERT_EQ(f.call("attach", {{"payload", {{"windowLabel", "other"}, {"forwardMouseInput", true}}}}), ok());
  auto& st = *f.plugin_->state();
  // The attach answers before the helper has handled its message, so nothing is registered until
  // pump() runs.
  EXPECT_TRUE(f.sim_->raw_input_registrations().empty()) << "the helper registers when it hears of a target";
  f.sim_->pump();
  const Hwnd helper = st.helper_window();
  // Both devices are registered although the targets want the mouse only. The input-sink flag is
  // needed because the helper is never the foreground window, and without it raw input would not
  // reach it.
  EXPECT_EQ(f.sim_->raw_input_registrations(),
            (std::vector<RawInputDevice>{{1, 2, kRidevInputSink, helper}, {1, 6, kRidevInputSink, helper}}));

  // Each raw record reaches the helper's procedure on its own turn of the loop.
  auto mouse = [&](std::uint16_t flags, Point p) {
    f.sim_->raw_mouse(flags, p);
    f.sim_->pump();
  };
  // Input is forwarded while the desktop is in front, so the test puts it there first.
  f.sim_->set_foreground(f.sim_->defview());
  f.sim_->clear_journal();
  mouse(0x0001, {500, 300});
  // Two releases in one record give one message, the left one, as in the flag table above.
  mouse(0x0002 | 0x0008, {500, 300});
  mouse(0x0400, {500, 300});
  mouse(0x0000, {501, 300});
  // The move at 501 is posted. The one 2 ms later is dropped, and the one 4 ms after the posted
  // move goes through, so 491 and 493 arrive at the widget but 492 does not.
  f.sim_->clock().advance(Clock::Duration{2});
  mouse(0x0000, {502, 300});
  f.sim_->clock().advance(Clock::Duration{2});
  mouse(0x0000, {503, 300});
  const auto l = [](int x, int y) { return fmt::format("{:#x}", make_point_lparam(x, y)); };
  EXPECT_EQ(f.posts(widget), (std::vector<std::string>{"msg=0x201 w=0x0 l=" + l(490, 280), "msg=0x202 w=0x0 l=" + l(490, 280),
                                                      "msg=0x200 w=0x0 l=" + l(491, 280), "msg=0x200 w=0x0 l=" + l(493, 280)}));
  // This window has no render widget, so the same four messages are posted to the window itself.
  EXPECT_EQ(f.posts(other).size(), 4u);

  // Another application in front: the click is its own.
  f.sim_->set_foreground(f.sim_->add_app_window(sim::AppKind::Normal));
  f.sim_->clear_journal();
  mouse(0x0001, {500, 300});
  EXPECT_TRUE(f.posts(widget).empty());

  // The record or the cursor cannot be read: nothing is forwarded.
  f.sim_->set_foreground(f.sim_->defview());
  // Each failure costs only its own record. The click is dropped rather than sent with made-up
  // coordinates.
  f.sim_->fail_next("raw_input_data", 1, 6);
  mouse(0x0001, {500, 300});
  f.sim_->fail_next("cursor_pos", 1, 5);
  mouse(0x0001, {500, 300});
  EXPECT_TRUE(f.posts(widget).empty());

  // A target whose window is gone leaves at its first failed post.
  f.sim_->destroy_window(other);
  mouse(0x0001, {500, 300});
  ASSERT_EQ(st.input_targets().size(), 1u);
  EXPECT_EQ(st.input_targets()[0].window, main);
  EXPECT_EQ(f.posts(widget).size(), 1u);
}

TEST(WallpaperPluginInput, KeysGoToTheKeyboardTargetWhichGetsTheFocusOnceASecond) {
  PluginFixture f;
  const Hwnd main = f.add_window("main", false);
  const Hwnd widget = add_render_widget(*f.sim_, main);
  const Hwnd side = f.add_window("side", false);
  ASSERT_EQ(f.call("attach", {{"payload", {{"windowLabel", "side"}, {"forwardMouseInput", true}}}}), ok());
  ASSERT_EQ(f.call("attach", {{"payload", {{"windowLabel", "main"}, {"forwardKeyboardInput", true}}}}), ok());
  f.sim_->pump();
  f.sim_->set_foreground(f.sim_->defview());
  f.sim_->clear_journal();

  f.sim_->raw_key(0x41, 0x1E, kWmKeyDown);
  f.sim_->pump();
  f.sim_->raw_key(0x41, 0x1E, kWmKeyUp, kRiKeyBreak);
  f.sim_->pump();
  f.sim_->raw_key(0x25, 0x4B, kWmKeyDown, kRiKeyE0);
  f.sim_->pump();
  // The low word is the repeat count 1 and the scan code sits from bit 16: 0x1E gives 0x1e0001. A
  // release adds bits 30 and 31, making 0xc01e0001. The extended-key flag adds bit 24, so scan
  // code 0x4B becomes 0x14b0001.
  EXPECT_EQ(f.posts(widget), (std::vector<std::string>{"msg=0x100 w=0x41 l=0x1e0001", "msg=0x101 w=0x41 l=0xc01e0001",
                                                      "msg=0x100 w=0x25 l=0x14b0001"}));
  EXPECT_TRUE(f.posts(side).empty()) << "a mouse-only target hears no keys";
  EXPECT_TRUE(f.sh_->window("main")->is_focused().value_or(false)) << "the focus step focused the keyboard target";

  // The focus step runs at most once a second, for mouse input too.
  std::vector<std::string> focused;
  // The callback takes the place of the real focusing, so the list shows each time the focus step
  // fires and for which label.
  f.plugin_->state()->set_focus_callback([&](const std::string& label) { focused.push_back(label); });
  f.sim_->clock().advance(Clock::Duration{500});
  f.sim_->raw_mouse(0x0001, {10, 10});
  f.sim_->pump();
  EXPECT_TRUE(focused.empty());
  // 500 + 500 = 1000 ms since the first key, and exactly one second is already enough. A mouse
  // record sets off the step, but the keyboard target is the one focused.
  f.sim_->clock().advance(Clock::Duration{500});
  f.sim_->raw_mouse(0x0002, {10, 10});
  f.sim_->pump();
  EXPECT_EQ(focused, (std::vector<std::string>{"main"}));

  // The attached window itself in front: it hears keys itself, the mouse
  // still reaches it through the desktop, and nobody is refocused.
  ASSERT_EQ(f.call("set_interactive", {{"payload", {{"windowLabel", "main"}, {"interactive", true}}}}), ok());
  f.sim_->set_foreground(main);
  // Well past the one-second limit, so the missing focus call at the end cannot be put down to
  // throttling.
  f.sim_->clock().advance(Clock::Duration{2000});
  f.sim_->clear_journal();
  f.sim_->raw_key(0x41, 0x1E, kWmKeyDown);
  f.sim_->pump();
  f.sim_->raw_mouse(0x0001, {20, 20});
  f.sim_->pump();
  // The key is not posted, because the foreground window receives it directly and would otherwise
  // hear it twice.
  ASSERT_EQ(f.posts(widget).size(), 1u);
  EXPECT_TRUE(f.posts(widget)[0].starts_with("msg=0x201"));
  EXPECT_EQ(focused.size(), 1u);
}

TEST(WallpaperPluginInput, AFailedRawInputRegistrationIsRetriedByTheNextTarget) {
  PluginFixture f;
  f.add_window("main");
  f.sim_->fail_next("register_raw_input_devices", 1, kErrorInvalidParameter);
  // The attach still succeeds: the registration happens later in the helper, so its failure shows
  // in the state and not in the answer.
  ASSERT_EQ(f.call("attach", {{"payload", {{"windowLabel", "main"}, {"forwardMouseInput", true}}}}), ok());
  f.sim_->pump();
  EXPECT_FALSE(f.plugin_->state()->raw_input_registered());
  EXPECT_TRUE(f.sim_->raw_input_registrations().empty());
  // Registering a target makes the helper try again, even when the window was already a target.
  ASSERT_EQ(f.call("set_interactive", {{"payload", {{"windowLabel", "main"}, {"interactive", true}}}}), ok());
  f.sim_->pump();
  EXPECT_TRUE(f.plugin_->state()->raw_input_registered());
  EXPECT_EQ(f.sim_->raw_input_registrations().size(), 2u);
}

TEST(WallpaperPluginPin, PinnedWindowStaysTopmostAndUnpinGivesItBack) {
  PluginFixture f;
  const Hwnd w = f.add_window("main");
  const Hwnd other = f.add_window("other");
  const ProcHandle own = f.sim_->window_proc(w);
  // Creating the window may already have sent such messages, so the later check compares with this
  // starting count.
  const int changing = f.seen(w, kWmWindowPosChanging);

  EXPECT_EQ(f.call("pin", label_payload("main")), ok());
  EXPECT_TRUE(f.sim_->get_ex_style(w) & kWsExTopmost);
  EXPECT_EQ(f.sim_->enum_windows().front(), w);
  EXPECT_NE(f.sim_->window_proc(w), own);
  EXPECT_EQ(f.seen(w, kWmWindowPosChanging), changing + 1) << "the subclass passes messages on to the window's own";
  EXPECT_EQ(f.call("is_pinned", label_payload("main")), ok(true));
  EXPECT_EQ(f.call("pin", label_payload("main")), ok()) << "pinning again changes nothing";

  // Others cannot push it out of the topmost band, nor minimise it away.
  const auto rect = f.sim_->window_rect(w);
  // The calls report success although they have no lasting effect: a caller pushing the window
  // down or minimising it gets no error, and the style, order and rectangle stay as they were.
  EXPECT_TRUE(f.sim_->set_window_pos(w, kHwndNoTopmost, 0, 0, 0, 0, kSwpNoMove | kSwpNoSize | kSwpNoActivate));
  EXPECT_TRUE(f.sim_->set_window_pos(w, kHwndBottom, 0, 0, 0, 0, kSwpNoMove | kSwpNoSize | kSwpNoActivate));
  f.sim_->show_window(w, kSwMinimize);
  EXPECT_TRUE(f.sim_->get_ex_style(w) & kWsExTopmost);
  EXPECT_EQ(f.sim_->window_rect(w), rect);
  f.sim_->show_window(w, kSwRestore);
  // The top of the ordinary windows still lies below the topmost band, so "other" cannot cover the
  // pinned window.
  EXPECT_TRUE(f.sim_->set_window_pos(other, kHwndTop, 0, 0, 0, 0, kSwpNoMove | kSwpNoSize));
  EXPECT_EQ(f.sim_->enum_windows().front(), w);

  EXPECT_EQ(f.call("unpin", label_payload("main")), ok());
  EXPECT_FALSE(f.sim_->get_ex_style(w) & kWsExTopmost) << "the subclass was gone before the window left the band";
  EXPECT_EQ(f.sim_->window_proc(w), own);
  EXPECT_EQ(f.call("is_pinned", label_payload("main")), ok(false));
  // With the journal emptied, any set_window_pos line must come from the second unpin, which
  // should leave a window that is not pinned alone.
  f.sim_->clear_journal();
  EXPECT_EQ(f.call("unpin", label_payload("main")), ok());
  for (const auto& line : f.sim_->journal()) EXPECT_FALSE(line.starts_with("set_window_pos")) << line;

  std::vector<std::string> names;
  for (auto& e : f.events()) names.push_back(e.name + " " + e.payload.dump());
  EXPECT_EQ(names, (std::vector<std::string>{R"(wallpaper://pinned {"windowLabel":"main"})",
                                             R"(wallpaper://unpinned {"windowLabel":"main"})"}));
}

TEST(WallpaperPluginPin, AFailedPinRollsBack) {
  PluginFixture f;
  const Hwnd w = f.add_window("main");
  const ProcHandle own = f.sim_->window_proc(w);
  // The failure strikes after the subclass is in place, so the pin has to undo that step. A window
  // left with the foreign procedure would go on resisting others while reported as not pinned.
  f.sim_->fail_next("set_window_pos", 1, kErrorAccessDenied);
  EXPECT_EQ(f.call("pin", label_payload("main")), err("Access is denied. (0x80070005)"));
  EXPECT_EQ(f.sim_->window_proc(w), own) << "the window has its own procedure again";
  EXPECT_FALSE(f.plugin_->state()->is_pinned_window(w));
  EXPECT_FALSE(f.sim_->get_ex_style(w) & kWsExTopmost);
  EXPECT_EQ(f.call("is_pinned", label_payload("main")), ok(false));

  // This step has its own fixed text without a system code, unlike the placement failure above.
  f.sim_->fail_next("subclass_window", 1, kErrorAccessDenied);
  EXPECT_EQ(f.call("pin", label_payload("main")), err("failed to subclass window procedure"));
  EXPECT_EQ(f.call("pin", label_payload("nowhere")), err("window with label \"nowhere\" not found"));
  EXPECT_TRUE(f.events().empty());

  // A later pin works, and a failing unpin leaves the procedure restored.
  EXPECT_EQ(f.call("pin", label_payload("main")), ok());
  // Unpin restores the procedure before it moves the window, so a refused move leaves a mixed
  // state: the procedure is the window's own again while the label still counts as pinned.
  f.sim_->fail_next("set_window_pos", 1, kErrorAccessDenied);
  EXPECT_EQ(f.call("unpin", label_payload("main")), err("Access is denied. (0x80070005)"));
  EXPECT_EQ(f.sim_->window_proc(w), own);
  EXPECT_EQ(f.call("is_pinned", label_payload("main")), ok(true)) << "the flag follows only a successful unpin";
}

TEST(WallpaperPluginOcclusion, EventsOnlyOnChange) {
  PluginFixture f;
  f.add_window("main");
  f.add_window("idle");
  ASSERT_EQ(f.call("attach", label_payload("main")), ok());
  auto& st = *f.plugin_->state();
  // Carries the last reported state per label from one cycle to the next. Calling the cycle
  // directly keeps the test free of threads and timing.
  std::map<std::string, bool> seen;
  auto occlusion = [&] {
    std::vector<json> out;
    for (auto& e : f.events("wallpaper://occlusion")) out.push_back(e.payload);
    return out;
  };
  f.sim_->set_notification_state(kQunsAcceptsNotifications);
  // Nothing is remembered yet, so the first cycle reports even the unoccluded state. The second
  // finds it unchanged and stays silent.
  st.occlusion_cycle(*f.sh_, seen);
  st.occlusion_cycle(*f.sh_, seen);
  f.sim_->set_notification_state(kQunsRunningD3dFullScreen);
  st.occlusion_cycle(*f.sh_, seen);
  st.occlusion_cycle(*f.sh_, seen);
  // Presentation mode counts as occluded just like fullscreen, so moving from one to the other is
  // no change and brings no third event.
  f.sim_->set_notification_state(kQunsPresentationMode);
  st.occlusion_cycle(*f.sh_, seen);
  const auto ev = occlusion();
  ASSERT_EQ(ev.size(), 2u) << "only attached windows, only on change";
  EXPECT_EQ(ev[0].dump(), R"({"occluded":false,"windowLabel":"main"})");
  EXPECT_EQ(ev[1].at("occluded"), true);
}

TEST(WallpaperPluginOcclusion, StartTwiceRunsOneMonitorThatReportsAtOnce) {
  PluginFixture f;
  f.add_window("main");
  ASSERT_EQ(f.call("attach", label_payload("main")), ok());
  f.sim_->set_notification_state(kQunsBusy);
  EXPECT_EQ(f.call("start_occlusion_monitor"), ok());
  // The second start answers success as well, and the thread count below shows that it launched
  // nothing.
  EXPECT_EQ(f.call("start_occlusion_monitor"), ok());
  EXPECT_EQ(f.thread_starts_, 1);
  ASSERT_TRUE(f.sh_->wait_for_event("wallpaper://occlusion", std::chrono::seconds(10)));
  EXPECT_EQ(f.call("stop_occlusion_monitor"), ok());
  EXPECT_EQ(f.call("stop_occlusion_monitor"), ok());
  // This is the running flag only. The thread may still be finishing, and the fixture's destructor
  // waits for it.
  EXPECT_FALSE(f.plugin_->state()->occlusion_running());
}

TEST(WallpaperPluginCommands, PayloadFormsAndUnreadableRequests) {
  PluginFixture f;
  f.image_->add_file(u"C:\\Pictures\\sky.png");
  // An unknown key in the object is ignored, and the array form on the next line gives the path by
  // position.
  EXPECT_EQ(f.call("set_wallpaper_image", {{"payload", {{"path", "C:\\Pictures\\sky.png"}, {"extra", 1}}}}), ok());
  EXPECT_EQ(f.call("set_wallpaper_image", {{"payload", json::array({"C:\\Pictures\\sky.png"})}}), ok());
  EXPECT_EQ(f.image_->current(), u"C:\\Pictures\\sky.png");
  // Taken after the two valid requests, so the comparison at the end shows that none of the cases
  // below reached the image object.
  const int calls = f.image_->calls();

  struct Case {
    const char* command;
    json args;
    std::string text;
  };
  // A missing payload key and a missing field inside the payload give different texts. The
  // set_interactive case also names an unknown window, yet the answer is about the payload, so
  // arguments are read before the label is looked up.
  const std::vector<Case> cases = {
      {"set_wallpaper_image", {{"payload", json::object()}},
       "invalid args `payload` for command `set_wallpaper_image`: missing field `path`"},
      {"set_wallpaper_image", json::object(), "command set_wallpaper_image missing required key payload"},
      {"pin", {{"payload", json::array({"a", "b"})}},
       "invalid args `payload` for command `pin`: invalid length 2, expected struct PinRequest with 1 element"},
      {"detach", {{"payload", {{"windowLabel", 5}}}},
       "invalid args `payload` for command `detach`: invalid type: integer `5`, expected a string"},
      {"is_pinned", {{"payload", "main"}},
       "invalid args `payload` for command `is_pinned`: invalid type: string \"main\", expected struct "
       "WindowLabelRequest"},
      {"set_interactive", {{"payload", {{"windowLabel", "nowhere"}}}},
       "invalid args `payload` for command `set_interactive`: missing field `interactive`"},
      {"attach", {{"payload", {{"windowLabel", "main"}, {"forwardMouseInput", "yes"}}}},
       "invalid args `payload` for command `attach`: invalid type: string \"yes\", expected a boolean"},
  };
  for (const auto& c : cases) EXPECT_EQ(f.call(c.command, c.args), err(c.text)) << c.command;
  EXPECT_EQ(f.image_->calls(), calls) << "an unreadable request never reaches the desktop";
}

TEST(WallpaperPluginCommands, CapabilitiesAndFlagsWithoutWindows) {
  PluginFixture f;
  // The command takes no arguments, so a payload of the wrong type is ignored instead of refused.
  const auto caps = f.call("capabilities", {{"payload", 1}});
  ASSERT_TRUE(caps.ok);
  // Parsing the dump again gives a plain JSON value to compare, where key order does not matter.
  // The next check compares the text itself and so does pin the order.
  EXPECT_EQ(caps.value, json::parse(wallpaper_capabilities("windows", true, true).dump()));
  EXPECT_EQ(wallpaper_capabilities("windows", true, true).dump(),
            R"({"platform":"windows","attach":true,"detach":true,"reset":true,"pin":true,"unpin":true,)"
            R"("inputForwarding":true,"interactive":true,"occlusion":true,"wallpaperImage":true})");
  // For the two queries an unknown label is simply false, whereas attach and pin answer with an
  // error.
  EXPECT_EQ(f.call("is_pinned", label_payload("nowhere")), ok(false));
  EXPECT_EQ(f.call("is_attached", label_payload("nowhere")), ok(false));
  EXPECT_EQ(f.call("nothing"), err("command nothing not found"));
}

TEST(WallpaperPluginCommands, DesktopImageCommands) {
  PluginFixture f;
  EXPECT_EQ(f.call("get_wallpaper_image"), ok("")) << "no image set";
  EXPECT_EQ(f.call("reset", {{"payload", "ignored"}}), ok());
  f.image_->fail_next(kErrorAccessDenied);
  // A failing reset answers with the HRESULT form, while the set and get commands below prefix
  // their failures and give the plain system error number.
  EXPECT_EQ(f.call("reset"), err("Access is denied. (0x80070005)"));

  f.image_->add_file(u"D:\\Bilder\\Fjäll.jpg");
  EXPECT_EQ(f.call("set_wallpaper_image", {{"payload", {{"path", "D:\\Bilder\\Fjäll.jpg"}}}}), ok());
  // The path goes in and comes back as UTF-8 while the desktop holds UTF-16, so the ä checks both
  // conversions.
  EXPECT_EQ(f.call("get_wallpaper_image"), ok("D:\\Bilder\\Fjäll.jpg"));
  EXPECT_EQ(f.call("set_wallpaper_image", {{"payload", {{"path", "D:\\Bilder\\missing.jpg"}}}}),
            err("wallpaper image operation failed: The system cannot find the file specified. (os error 2)"));
  f.image_->fail_next(kErrorAccessDenied);
  EXPECT_EQ(f.call("get_wallpaper_image"),
            err("wallpaper image operation failed: Access is denied. (os error 5)"));

  // 0xD800 opens a surrogate pair, but "b" follows, so the text has no UTF-8 form and the command
  // must fail rather than return a damaged path. It is appended as a number because an escape in a
  // literal may not name a surrogate.
  f.image_->set_stored(std::u16string(u"C:\\a") + char16_t(0xD800) + u"b.png");
  EXPECT_EQ(f.call("get_wallpaper_image"), err("wallpaper image operation failed: invalid utf-16: lone surrogate found"));
}

TEST(WallpaperPluginCommands, OnlyLocalImagePathsReachTheDesktop) {
  PluginFixture f;
  // The refused forms are network shares in both slash styles, device prefixes, paths relative to
  // a folder or to a drive, a parent step, a non-image extension, a second colon, a web address
  // and the empty text.
  for (const char* path : {"\\\\server\\share\\a.png", "//server/share/a.png", "\\\\?\\C:\\a.png", "\\\\.\\COM1",
                           "relative\\a.png", "C:a.png", "C:\\pics\\..\\Windows\\a.png", "C:\\pics\\a.exe",
                           "C:\\pics\\a.png:stream", "https://example.invalid/a.png", ""}) {
    EXPECT_EQ(f.call("set_wallpaper_image", {{"payload", {{"path", path}}}}),
              err("wallpaper image operation failed: not a local absolute image path"))
        << path;
  }
  // Zero calls show that the path is judged before the image object is asked.
  EXPECT_EQ(f.image_->calls(), 0);
  // Forward slashes, a lower-case drive letter, an upper-case extension and spaces are accepted.
  for (const char* path : {"C:\\pics\\a.png", "c:/pics/b.JPEG", "E:\\x\\y z.bmp"}) EXPECT_TRUE(is_local_image_path(path)) << path;
}

TEST(WallpaperPluginCommands, WithoutWindowsDesktopTheCommandsNameThePlatform) {
  PluginFixture f(two_monitors(sim::ShellLayout::Classic), false);
  f.add_window("main");
  EXPECT_EQ(f.call("attach", label_payload("main")),
            err("\"attach\" is not supported on this platform: linux has no Windows desktop to attach windows to"));
  // The label is resolved before the platform is considered, so an unknown window gets the same
  // answer as on Windows.
  EXPECT_EQ(f.call("attach", label_payload("nowhere")), err("window with label \"nowhere\" not found"));
  const auto caps = f.call("capabilities");
  EXPECT_EQ(caps.value.at("platform"), "linux");
  EXPECT_EQ(caps.value.at("attach"), false);
}

}  // namespace
}  // namespace calyvane::wallpaper
