// The host's start against the simulated Windows desktop in each shell
// layout, its fatal ends, and the window procedure's parent checks.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/sim/sim_desktop.hpp"
#include "wallpaper/host/host_exit.hpp"
#include "wallpaper/host/host_fakes.hpp"
#include "wallpaper/host/host_start.hpp"
#include "wallpaper/host/win_host.hpp"

namespace calyvane::wallpaper {
namespace {

using namespace win;
using sim::ShellLayout;
using sim::SimConfig;
using sim::SimDesktop;
using host_testing::has_line;

// Runs the real run_host over the simulated desktop, with a fake page and recorded exits in place
// of the process's end. The platform is declared last and so destroyed first, because its
// callbacks use the members above it. It outlives run, which lets tests inspect the window and the
// timers afterwards.
struct StartRig {
  host_testing::TempDir dir{"hoststart"};
  sim::VirtualClock clock;
  calyvane::testing::FakeLogClock wall;
  std::map<std::string, std::string> env;
  SimDesktop desktop;
  host_testing::FakePage page;
  // Codes handed to the exit callback. The callback returns here, so run_host goes on to return a
  // code as well and both can be compared.
  std::vector<int> exits;
  // When set, the web view callback fails with this value instead of handing out the page.
  std::optional<WebViewFailure> web_failure;
  // Stays empty when run_host never asks for a web view, which is how a test can tell.
  std::optional<PageSource> shown;
  // Stands for the message loop. The default returns at once, so a run goes straight from setup to
  // its end; a test that must act while the host is attached replaces it.
  std::function<bool(HostSession&, WinHostPlatform&)> loop = [](HostSession&, WinHostPlatform&) { return true; };
  std::unique_ptr<WinHostPlatform> platform;

  explicit StartRig(SimConfig config = {}) : desktop(std::move(config)) {}

  int run(std::vector<std::string> args) {
    // Reads env at the moment of the call, so variables have to be set before run. A variable set
    // to an empty string is found and differs from one that is missing.
    const platform::EnvLookup lookup = [this](const char* n) -> std::optional<std::string> {
      auto it = env.find(n);
      return it == env.end() ? std::nullopt : std::optional(it->second);
    };
    // Stored in the member before run_host starts, because the loop callback reaches the platform
    // through it.
    platform = std::make_unique<WinHostPlatform>(
        desktop, lookup, WinHostInput{},
        [this](const PageSource& s, bool, HostSession&) -> std::expected<HostPage*, WebViewFailure> {
          shown = s;
          if (web_failure) return std::unexpected(*web_failure);
          return &page;
        },
        [this](HostSession& s) { return loop(s, *platform); }, [this](int code) { exits.push_back(code); });
    const std::filesystem::path logs = dir.path / "logs";
    HostRunDeps deps{logs, {dir.path / "t", dir.path / "f", std::nullopt, "0_2_8"}, lookup, clock, wall, 321,
                     [](const std::string&) { return false; }};
    // Callers pass only the options; the program name and the mode switch go in front, and both
    // show up in the logged args.
    args.insert(args.begin(), {"calyvane", "--wallpaper-host"});
    return run_host(args, deps, *platform);
  }
  std::vector<std::string> lines() const { return host_testing::read_lines(dir.path / "logs" / "wallpaper-host.log"); }
  // Valid only after run, which creates the platform.
  Hwnd host() const { return platform->window().host; }
};

SimConfig layout(ShellLayout l, bool progman = true) {
  SimConfig c;
  c.shell.layout = l;
  c.shell.progman = progman;
  return c;
}

TEST(HostStartTest, RaisedLayoutSitsRightBehindTheIconsAsALayeredChildOfProgman) {
  StartRig rig(layout(ShellLayout::Raised));
  EXPECT_EQ(rig.run({"--rect=0,0,1920,1080", "--webview2", "--wallpaper-dir=/opt/dist", "--seed=a b"}), 0);
  EXPECT_TRUE(rig.exits.empty());
  const Hwnd host = rig.host();
  auto& d = rig.desktop;
  EXPECT_EQ(d.get_parent(host), d.progman());
  // The popup bit is part of the mask to prove that it was cleared: a window can't be a proper
  // child while it keeps the popup style.
  EXPECT_EQ(d.get_style(host) & (kWsChild | kWsPopup | kWsClipSiblings), kWsChild | kWsClipSiblings);
  EXPECT_EQ(d.get_ex_style(host), kHostRaisedExSet | kWsExTransparent);
  // A layered window isn't drawn until its attributes are set, so full opacity has to be applied
  // explicitly.
  EXPECT_EQ(d.layered_alpha(host), 255);
  EXPECT_EQ(d.get_user_data(host), kHostPaintColor);
  // The three order checks together fix the stack below Progman: the icon view on top, the host
  // next, the shell's WorkerW last. With the WorkerW above it, the host could be covered.
  EXPECT_EQ(d.get_window(d.defview(), Relation::Next), host);  // directly behind the icon view
  EXPECT_EQ(d.get_window(d.progman(), Relation::Child), d.defview());
  EXPECT_EQ(d.get_window(host, Relation::Last), d.shell_workerw());  // the shell's WorkerW at the bottom
  EXPECT_TRUE(d.is_window_visible(host));
  EXPECT_EQ(d.thread_dpi_context(), kDpiContextPerMonitorAwareV2);

  const auto lines = rig.lines();
  EXPECT_EQ(lines.front(), kHostBanner);
  EXPECT_TRUE(has_line(lines, R"(args: ["calyvane", "--wallpaper-host", "--rect=0,0,1920,1080", "--webview2", "--wallpaper-dir=/opt/dist", "--seed=a b"])"));
  // The seed is percent-encoded for the address, so "a b" arrives as a%20b, while the args line
  // keeps it as given.
  EXPECT_TRUE(has_line(lines, R"(wallpaper source: bundled-dir nav_url=calyvane://wallpaper/wallpaper.html?seed=a%20b map_folder=Some("/opt/dist"))"));
  EXPECT_TRUE(has_line(lines, "wv2 mode: webview2=true windowed=false settings=none"));
  EXPECT_TRUE(has_line(lines, fmt::format("SetParent(host -> {:#x}) ok", d.progman())));
  // The parent is read back from the desktop after the attach, so the line reports the real state
  // and not just the success of SetParent.
  EXPECT_TRUE(has_line(lines, fmt::format("VERIFY @0s: GetParent={0:#x} (parent={0:#x}) holds=true visible=true "
                                          "screenRect=(0,0 1920x1080) raised=true",
                                          d.progman())));
  // The watches depend on --webview2; a run without it logs no fullscreen watch.
  for (const char* l : {"cursor-parallax watch armed", "frame watchdog polling (inert until the first page heartbeat)",
                        "gesture hook armed (scene.interactive on)", "fullscreen watch armed",
                        "entering message loop (no TTL — supervised lifecycle)", "message loop ended; exiting"}) {
    EXPECT_TRUE(has_line(lines, l)) << l;
  }
  // One fewer than the eight of a run with a time limit, because the TTL timer is set only when a
  // limit is given.
  EXPECT_EQ(rig.platform->timers().size(), 7u);
}

TEST(HostStartTest, RaisedLayoutTogglesKeepTransparencyAndTheWorkerWsPlace) {
  StartRig rig(layout(ShellLayout::Raised));
  // Only the presence of a toggle counts: both "0" and the empty string below switch it on, as the
  // logged toggles line shows.
  rig.env["CALYVANE_WP_NO_TRANSPARENT"] = "0";
  rig.env["CALYVANE_WP_NO_WORKERW_BOTTOM"] = "";
  auto& d = rig.desktop;
  // Taken before the host exists, to compare the order of the shell's own windows later.
  const auto before = d.enum_child_windows(d.progman());
  rig.run({"--rect=0,0,800,600"});
  // The exact value shows that the transparent bit, present in the default raised run, is left
  // out.
  EXPECT_EQ(d.get_ex_style(rig.host()), kHostRaisedExSet);
  EXPECT_NE(d.get_window(rig.host(), Relation::Last), rig.host());
  EXPECT_TRUE(has_line(rig.lines(), "toggles: no_transparent=true no_workerw_bottom=true"));
  // The shell's WorkerW kept its place relative to DefView.
  auto after = d.enum_child_windows(d.progman());
  // The host is the one expected newcomer. With it removed, the remaining windows must match in
  // number and order.
  after.erase(std::remove(after.begin(), after.end(), rig.host()), after.end());
  EXPECT_EQ(after, before);
}

TEST(HostStartTest, ChildWorkerWLayoutUsesTheVisibleWorkerWWithoutZOrderChanges) {
  SimConfig c = layout(ShellLayout::ChildWorkerW);
  // Hidden WorkerW windows compete with the visible one, so taking the first match by class
  // wouldn't be enough.
  c.shell.hidden_workerw_before = 2;
  StartRig rig(c);
  rig.run({"--rect=10,20,640,480"});
  auto& d = rig.desktop;
  EXPECT_EQ(d.get_parent(rig.host()), d.shell_workerw());
  EXPECT_EQ(d.get_ex_style(rig.host()), 0u);  // no layering outside the raised layout
  // The option gives position and size, the window rectangle gives edges: 10+640 = 650 and 20+480
  // = 500.
  EXPECT_EQ(d.window_rect(rig.host()), (Rect{10, 20, 650, 500}));
  // sysWorkerW in this line is the first WorkerW found under Progman, which need not be the
  // visible one chosen as parent.
  EXPECT_TRUE(has_line(rig.lines(), fmt::format("desktop: Progman={:#x} raised=false DefView={:#x} sysWorkerW={:#x} "
                                                "rect=(10,20 640x480)",
                                                d.progman(), d.defview(), d.find_window_ex(d.progman(), 0, "WorkerW"))));
}

TEST(HostStartTest, HiddenWorkerWIsStillUsedAsTheLastResort) {
  SimConfig c = layout(ShellLayout::ChildWorkerW);
  // With no visible WorkerW to prefer, the search falls back to the hidden one instead of ending
  // the host for want of a parent.
  c.shell.workerw_hidden = true;
  StartRig rig(c);
  rig.run({"--rect=0,0,100,100"});
  EXPECT_EQ(rig.desktop.get_parent(rig.host()), rig.desktop.find_window_ex(rig.desktop.progman(), 0, "WorkerW"));
}

TEST(HostStartTest, FatalEnds) {
  struct Case {
    const char* name;
    SimConfig config;
    std::vector<std::string> args;
    // Runs after the rig is built and before the host starts, the moment at which a failure can be
    // planted. Cases that fail through their config or args leave it empty.
    std::function<void(StartRig&)> prepare;
    int code;
    // A format string that may hold one placeholder for Progman's handle, which is known only once
    // the rig exists.
    std::string line;
  };
  // Two kinds of end are covered. Missing input, a missing parent and a failed window creation
  // return 0 without touching the exit callback; a failed reparent, web view or device reports its
  // own non-zero code.
  const std::vector<Case> cases = {
      {"no rect", {}, {"--rect=1,2,3"}, {}, 0, "FATAL: missing/invalid --rect=cx,cy,cw,ch; exiting"},
      {"no shell", layout(ShellLayout::Raised, false), {"--rect=0,0,1,1"}, {}, 0,
       "FATAL: no parent window (Progman/WorkerW) found; exiting"},
      {"classic: no WorkerW under Progman", layout(ShellLayout::Classic), {"--rect=0,0,1,1"}, {}, 0,
       "FATAL: no parent window (Progman/WorkerW) found; exiting"},
      {"creation", {}, {"--rect=0,0,1,1"}, [](StartRig& r) { r.desktop.fail_next("create_window", 1, 1407); }, 0,
       "FATAL: CreateWindowExW failed: error 1407"},
      {"reparent", {}, {"--rect=0,0,1,1"}, [](StartRig& r) { r.desktop.fail_next("set_parent", 1, 5); }, 3764,
       "FATAL: SetParent(host -> {:#x}) failed: error 5; exiting 3764 so the supervisor respawns"},
      {"web view", {}, {"--rect=0,0,1,1", "--webview2"},
       [](StartRig& r) { r.web_failure = WebViewFailure{"WebView2 composition", "no runtime"}; }, 3762,
       "FATAL: WebView2 composition setup failed: no runtime; exiting 3762 so the supervisor respawns (a host with no "
       "content is an invisible wallpaper it cannot detect)"},
      {"device", {}, {"--rect=0,0,1,1", "--webview2"},
       [](StartRig& r) { r.web_failure = WebViewFailure{"", "", true}; }, 3389,
       "FATAL: D3D init returned S_OK but D3D11 device is null (broken driver / RDP?); exiting 3389 so the supervisor "
       "respawns"},
  };
  for (const auto& c : cases) {
    StartRig rig(c.config);
    if (c.prepare) c.prepare(rig);
    EXPECT_EQ(rig.run(c.args), c.code) << c.name;
    // A non-zero code must reach the exit callback exactly once, in addition to being returned.
    EXPECT_EQ(rig.exits, c.code == 0 ? std::vector<int>{} : std::vector<int>{c.code}) << c.name;
    // fmt::runtime is needed because the text isn't a compile-time constant. Lines without a
    // placeholder ignore the extra argument.
    const std::string line = fmt::format(fmt::runtime(c.line), rig.desktop.progman());
    EXPECT_TRUE(has_line(rig.lines(), line)) << c.name << ": " << line;
    // Proves that the start was abandoned and didn't run on to the normal end.
    EXPECT_FALSE(has_line(rig.lines(), "message loop ended; exiting")) << c.name;
  }
}

TEST(HostStartTest, WithoutWebViewNoWatchesButTimersAndTtl) {
  StartRig rig;
  rig.run({"--rect=0,0,10,10", "--ttl=3"});
  const auto lines = rig.lines();
  EXPECT_FALSE(has_line(lines, "fullscreen watch armed"));
  EXPECT_TRUE(has_line(lines, "entering message loop (TTL ≈5s)"));
  // The requested 3 s are raised to 5 s, in the timer as well as in the log.
  EXPECT_EQ(rig.platform->timers().at(kTimerTtl), 5000u);
  // Without --webview2 the callback that would record a page source is never called.
  EXPECT_FALSE(rig.shown);
}

TEST(HostStartTest, WindowProcedureEndsTheHostWhenItsParentGoes) {
  StartRig rig(layout(ShellLayout::Raised));
  std::vector<std::string> seen;
  // Runs inside run_host, when the host is already attached, so the messages meet a fully set up
  // window procedure.
  rig.loop = [&](HostSession&, WinHostPlatform& p) {
    auto& d = rig.desktop;
    auto* proc = p.proc();
    // 13 checks that hold are logged, the 14th is not.
    for (int i = 0; i < 14; ++i) proc->handle(kWmTimer, kTimerReverify, 0);
    EXPECT_EQ(proc->handle(kWmPowerBroadcast, 4, 0), 1);
    // Display state 2 counts as on: the monitor isn't taken as off and the log says "monitor
    // power: on".
    proc->on_display_state(2);
    EXPECT_FALSE(proc->monitor_off());
    // The lock is remembered as state of the window procedure, not only logged.
    proc->handle(kWmWtsSessionChange, kWtsSessionLock, 0);
    EXPECT_TRUE(proc->session_locked());
    // "TaskbarCreated" with the parent unchanged is only passed on.
    const auto taskbar = d.register_window_message("TaskbarCreated");
    EXPECT_FALSE(proc->handle(taskbar, 0, 0));
    EXPECT_FALSE(p.quit_requested());
    // Re-parented away: the broadcast ends the loop.
    d.set_parent(p.window().host, d.shell_workerw());
    proc->handle(taskbar, 0, 0);
    EXPECT_TRUE(p.quit_requested());
    // The timer finds the loss independently of the broadcast. It is logged although the limit for
    // checks that hold is used up.
    proc->handle(kWmTimer, kTimerReverify, 0);
    return true;
  };
  rig.run({"--rect=0,0,10,10"});
  const auto lines = rig.lines();
  // The setup's own line starts with "VERIFY" and the lost-parent line has another ending, so only
  // repeated checks that hold are counted.
  const auto holds = std::count_if(lines.begin(), lines.end(),
                                   [](auto& l) { return l.starts_with("RE-VERIFY: GetParent=") && l.ends_with("holds=true visible=true"); });
  EXPECT_EQ(holds, 13);
  for (const char* l : {"monitor power: on", "session locked",
                        "TaskbarCreated: parent lost — exiting so the supervisor respawns into the fresh WorkerW",
                        "RE-VERIFY: parent lost — exiting so the supervisor respawns into the fresh WorkerW",
                        "message loop ended; exiting"}) {
    EXPECT_TRUE(has_line(lines, l)) << l;
  }
}

TEST(HostStartTest, DiagnosticsDescribeTheTree) {
  StartRig rig(layout(ShellLayout::Raised));
  rig.run({"--rect=0,0,1920,1080"});
  const auto lines = rig.lines();
  // In the raised layout Progman carries the no-redirection style, which the dump has to show.
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](auto& l) {
    return l.starts_with("RAW-Z: Progman ex=") && l.ends_with(" NOREDIR=true");
  }));
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](auto& l) { return l.find("<== OUR HOST") != std::string::npos; }));
  EXPECT_TRUE(has_line(lines, "---- HIT PROBE (after-setup): WindowFromPoint at desktop points ----"));
  // DPI diagnostics go to a file of their own beside the host log.
  std::ifstream in(rig.dir.path / "logs" / "dpidiag-bootstrap.log");
  std::string first;
  std::getline(in, first);
  // The shell calls' DPI lines come first, then the window lines.
  EXPECT_TRUE(first.starts_with("set_thread_pmv2: SetThreadDpiAwarenessContext(PMv2) -> prev=")) << first;
  std::string line;
  // The Progman line may come anywhere after the first, so the rest of the file is searched and
  // one match is enough.
  bool progman = false;
  while (std::getline(in, line)) progman = progman || line.starts_with("[wallpaper-host: after attach] Progman hwnd=");
  EXPECT_TRUE(progman);
}

}  // namespace
}  // namespace calyvane::wallpaper
