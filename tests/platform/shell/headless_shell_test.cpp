// The headless shell as the application meets it: setup first on the main
// thread, run and window events with cancellation, events to pages and
// native listeners, main-thread jobs, the tray, and the routing of calls
// (application commands, plug-ins under the window permission table).
#include "platform/headless/headless_shell.hpp"
#include "support/shell_printers.hpp"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace calyvane::shell {
namespace {

using namespace std::chrono_literals;

// Drives a HeadlessShell the way the application would. A ShellBuilder collects the handlers,
// Fixture adds its event recorder and builds the shell from it, and start() must succeed before
// window, tray or event calls are made. Handlers then run on the shell's main thread while the
// test thread waits on futures, blocking calls or timed waits, so a hang shows up as a failed
// expectation. The last tests take the builder, Reply, StateRegistry and WorkerPools on their own,
// without a shell.
CommandAnswer get(std::future<CommandAnswer> f) {
  if (f.wait_for(10s) != std::future_status::ready) {
    ADD_FAILURE() << "no answer within 10 s";
    return CommandAnswer::failure_text("timeout");
  }
  return f.get();
}

// The label stays empty for application-level events. on_main is taken while the handler runs,
// because the thread can't be determined afterwards.
struct RecordedEvent {
  std::string what;
  std::string label;
  bool on_main;
};

// A shell whose run-event handler records every event and can cancel them.
struct Fixture {
  std::vector<RecordedEvent> events;  // main thread only
  // Both flags are read when an event arrives, so a test can change the outcome of later events by
  // flipping them between two calls.
  bool cancel_exit_without_code = true;
  bool cancel_close_of_settings = true;
  // Declared last, so it is destroyed first: the shell goes away before the vector and the flags
  // that its handler reaches through this.
  std::unique_ptr<HeadlessShell> sh;

  // The handler captures this, so a fixture must stay where it was built. It has to be registered
  // before the builder is moved into the shell.
  explicit Fixture(ShellBuilder b = {}) {
    b.on_run_event([this](Shell& s, const RunEvent& ev, RunEventControl& control) {
      if (const auto* e = std::get_if<ExitRequested>(&ev)) {
        events.push_back({e->code ? "exit-requested " + std::to_string(*e->code) : "exit-requested none", "",
                          s.is_main_thread()});
        // A request that carries a code passes, so exit(0) still ends the loop while the
        // cancelling flag is set.
        if (!e->code && cancel_exit_without_code) control.prevent_default();
      } else if (std::holds_alternative<Exit>(ev)) {
        events.push_back({"exit", "", s.is_main_thread()});
      } else if (const auto* w = std::get_if<WindowEvent>(&ev)) {
        // Turns the window event's variant into a plain name the tests can compare. A kind that
        // none of the branches matches comes out as "destroyed", so a new event type needs its own
        // branch here.
        std::string what = std::visit(
            [](const auto& k) -> std::string {
              using K = std::decay_t<decltype(k)>;
              if constexpr (std::is_same_v<K, CloseRequested>) return "close-requested";
              if constexpr (std::is_same_v<K, Focused>) return k.focused ? "focused" : "unfocused";
              if constexpr (std::is_same_v<K, Moved>) return "moved";
              if constexpr (std::is_same_v<K, Resized>) return "resized";
              if constexpr (std::is_same_v<K, ScaleFactorChanged>) return "scale";
              return "destroyed";
            },
            w->kind);
        events.push_back({what, w->label, s.is_main_thread()});
        // Imitates an application that keeps its settings window alive: the close is cancelled and
        // the window hidden instead. Windows with another label close normally.
        if (std::holds_alternative<CloseRequested>(w->kind) && w->label == "settings" && cancel_close_of_settings) {
          control.prevent_default();
          (void)s.window("settings")->hide();
        }
      }
    });
    sh = std::make_unique<HeadlessShell>(std::move(b), HeadlessOptions{{2, 2}});
  }

  // Snapshot of the recorded events, read on the main thread.
  std::vector<RecordedEvent> recorded() {
    // The copy is made by a job on the main thread, where the handler also writes, so the vector
    // needs no lock. It works only while the loop runs; otherwise the result is an error and the
    // caller gets an empty list.
    auto r = run_on_main_thread_blocking(*sh, [this] { return events; });
    return r ? *r : std::vector<RecordedEvent>{};
  }
};

TEST(HeadlessShell, SetupRunsOnTheMainThreadBeforeAnyQueuedCall) {
  // Both variables are declared before the fixture, so they outlive the shell whose handlers write
  // to them by reference.
  std::vector<std::string> order;
  std::atomic<bool> setup_on_main{false};
  ShellBuilder b;
  b.setup([&](Shell& s) -> Result<void> {
    setup_on_main = s.is_main_thread();
    order.push_back("setup");
    // Setup fetches things through the blocking main-thread call; from the
    // main thread itself that must run inline, not deadlock.
    auto inline_run = s.run_on_main_thread_blocking([&] { order.push_back("inline"); });
    EXPECT_TRUE(inline_run.has_value());
    return {};
  });
  // Returning true claims the call; the answer itself travels through call.reply.
  b.invoke_handler([&](Shell&, CommandCall& call) {
    order.push_back("call " + call.name);
    call.reply.ok(nullptr);
    return true;
  });
  Fixture f(std::move(b));
  // The future can't be waited on yet, since nothing answers it before start().
  auto early = f.sh->invoke("settings", "ping");  // queued before the loop starts
  ASSERT_TRUE(f.sh->start());
  EXPECT_TRUE(get(std::move(early)).ok);
  EXPECT_TRUE(setup_on_main);
  // "setup" comes first although the call was queued earlier, and "inline" sits between them
  // because the nested job finished before setup returned.
  EXPECT_EQ(order, (std::vector<std::string>{"setup", "inline", "call ping"}));
}

TEST(HeadlessShell, FailingSetupEndsTheStartAndLaterCallsStillGetAnAnswer) {
  ShellBuilder b;
  // The setup error has to come back from start() with a prefix in front of its own text.
  b.setup([](Shell&) -> Result<void> { return fail_message("Failed to build tray icon: no image"); });
  // This handler would answer with success, so the failed answer below shows that the call was not
  // served by it.
  b.invoke_handler([](Shell&, CommandCall& call) {
    call.reply.ok(1);
    return true;
  });
  Fixture f(std::move(b));
  auto started = f.sh->start();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().text(), "Failed to setup app: Failed to build tray icon: no image");
  auto answer = get(f.sh->invoke("settings", "ping"));
  EXPECT_FALSE(answer.ok);
  // With no loop to run the job, the blocking call has to return an error instead of waiting
  // forever.
  auto blocked = f.sh->run_on_main_thread_blocking([] {});
  EXPECT_FALSE(blocked);
}

TEST(HeadlessShell, BlockingMainThreadCallFromAnotherThreadRunsThereAndRethrows) {
  Fixture f;
  ASSERT_TRUE(f.sh->start());
  bool ran_on_main = false;
  // A plain bool is enough, because the call returns after the job has finished and the write is
  // therefore visible here.
  ASSERT_TRUE(f.sh->run_on_main_thread_blocking([&] { ran_on_main = f.sh->is_main_thread(); }));
  EXPECT_TRUE(ran_on_main);
  // The job's exception crosses to the calling thread and is thrown there; it is not folded into
  // the returned result.
  EXPECT_THROW((void)f.sh->run_on_main_thread_blocking([] { throw std::runtime_error("boom"); }), std::runtime_error);
  // The loop survives a throwing job.
  auto value = run_on_main_thread_blocking(*f.sh, [] { return 42; });
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, 42);
}

TEST(HeadlessShell, EventsReachNativeListenersAndThePagesFromAnyThread) {
  Fixture f;
  ASSERT_TRUE(f.sh->start());
  // The matching listener adds the payload and the other one adds 1000, so a total of 2 proves
  // both the routing by name and the removal of the listener before the payload 5 is sent.
  std::atomic<int> heard{0};
  auto id = f.sh->listen("enter-fullscreen-external", [&](const nlohmann::json& p) { heard += p.get<int>(); });
  f.sh->listen("other-event", [&](const nlohmann::json&) { heard += 1000; });
  std::thread worker([&] { f.sh->emit("enter-fullscreen-external", 2); });
  worker.join();
  // The id returned by listen() is the key for removal, so it must be kept by whoever wants to
  // stop listening.
  f.sh->unlisten(id);
  f.sh->emit("enter-fullscreen-external", 5);
  EXPECT_EQ(heard.load(), 2);
  // The events were emitted before this wait begins, so the wait must also count those that have
  // already happened.
  ASSERT_TRUE(f.sh->wait_for_event("enter-fullscreen-external", 1s));
  auto emitted = f.sh->emitted_events();
  // Emitted events are recorded whether or not a native listener exists: 5 is in the list although
  // nobody heard it.
  ASSERT_EQ(emitted.size(), 2u);
  EXPECT_EQ(emitted[0].payload, 2);
  EXPECT_EQ(emitted[1].payload, 5);
}

TEST(HeadlessShell, ExitWithoutCodeCanBeCancelledAndExitWithCodeEndsTheLoop) {
  Fixture f;
  ASSERT_TRUE(f.sh->start());
  // The value inside tells whether the exit went ahead, so a cancelled request gives false.
  // raise_window_event below reports the opposite sense, true when the event was prevented.
  auto went = f.sh->raise_exit_requested(std::nullopt);
  ASSERT_TRUE(went);
  EXPECT_FALSE(*went);
  EXPECT_FALSE(f.sh->wait_for_exit(50ms));

  // This snapshot needs a running loop, so it is taken before exit(0). After wait_for_exit has
  // returned, f.events can be read directly.
  auto events = f.recorded();
  f.sh->exit(0);
  ASSERT_EQ(f.sh->wait_for_exit(5s), 0);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].what, "exit-requested none");
  // The exit request with the code and the final exit were delivered too.
  EXPECT_EQ(f.events.size(), 3u);
  EXPECT_EQ(f.events[1].what, "exit-requested 0");
  EXPECT_EQ(f.events[2].what, "exit");
  for (const auto& e : f.events) EXPECT_TRUE(e.on_main);
}

TEST(HeadlessShell, CloseRequestsHideOrCloseAndTheLastWindowAsksToExitWithoutCode) {
  Fixture f;
  ASSERT_TRUE(f.sh->start());
  WindowOptions settings{.label = "settings", .visible = true};
  WindowOptions other{.label = "about", .visible = true};
  ASSERT_TRUE(f.sh->create_window(settings));
  ASSERT_TRUE(f.sh->create_window(other));

  auto prevented = f.sh->raise_window_event("settings", CloseRequested{});
  ASSERT_TRUE(prevented);
  // True means the handler prevented the close. The window must still exist afterwards, just
  // hidden.
  EXPECT_TRUE(*prevented);
  ASSERT_NE(f.sh->window("settings"), nullptr);
  EXPECT_FALSE(*f.sh->window("settings")->is_visible());

  ASSERT_TRUE(f.sh->raise_window_event("about", CloseRequested{}));
  // Nothing prevents this close, so the window is destroyed and its label no longer resolves.
  EXPECT_EQ(f.sh->window("about"), nullptr);

  // With the flag off, the close goes through and removes the last window, which makes the shell
  // ask for an exit without a code.
  f.cancel_close_of_settings = false;
  ASSERT_TRUE(f.sh->raise_window_event("settings", CloseRequested{}));
  EXPECT_TRUE(f.sh->window_labels().empty());
  auto events = f.recorded();
  // Only the last two events matter here; the earlier closes have left their own entries in front
  // of them.
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2].what, "destroyed");
  EXPECT_EQ(events.back().what, "exit-requested none");  // cancelled: the app lives on in the tray
  EXPECT_FALSE(f.sh->wait_for_exit(20ms));
}

TEST(HeadlessShell, ProgrammaticMovesResizesAndFocusRaiseWindowEventsOnTheMainThread) {
  Fixture f;
  ASSERT_TRUE(f.sh->start());
  auto a = f.sh->create_window({.label = "settings"});
  auto b = f.sh->create_window({.label = "main"});
  ASSERT_TRUE(a && b);
  ASSERT_TRUE((*a)->set_position({100, 200}));
  ASSERT_TRUE((*a)->set_size({780, 660}));
  ASSERT_TRUE((*a)->set_focus());
  ASSERT_TRUE((*b)->set_focus());
  ASSERT_TRUE((*a)->native_handle().has_value());
  auto events = f.recorded();
  std::vector<std::string> seen;
  for (const auto& e : events) {
    seen.push_back(e.what + " " + e.label);
    EXPECT_TRUE(e.on_main);
  }
  // Creating the windows raises nothing, so the list starts with the move. Passing the focus from
  // one window to the other gives two events, the loss before the gain.
  EXPECT_EQ(seen, (std::vector<std::string>{"moved settings", "resized settings", "focused settings",
                                            "unfocused settings", "focused main"}));
  EXPECT_EQ(*(*a)->outer_position(), (PhysicalPosition{100, 200}));
}

TEST(HeadlessShell, TrayHandlersRunOnTheMainThread) {
  Fixture f;
  ASSERT_TRUE(f.sh->start());
  std::vector<std::string> clicks;
  TrayOptions spec;
  spec.id = "tray_icon_app";
  // One pixel of RGBA data takes 1 x 1 x 4 = 4 bytes, which is what the image holds.
  spec.icon = RgbaImage{1, 1, {0, 0, 0, 255}};
  spec.tooltip = "Calyvane";
  spec.menu.items = {MenuItem::normal("quit", "Quit")};
  spec.on_menu_event = [&](Shell& s, const std::string& id) { clicks.push_back(id + (s.is_main_thread() ? "@main" : "")); };
  spec.on_icon_event = [&](Shell& s, const TrayIconEvent&) { clicks.push_back(std::string("icon") + (s.is_main_thread() ? "@main" : "")); };
  ASSERT_TRUE(f.sh->create_tray(spec));
  EXPECT_FALSE(f.sh->create_tray(spec)) << "one tray per id";
  ASSERT_TRUE(f.sh->click_tray_menu_item("tray_icon_app", "quit"));
  ASSERT_TRUE(f.sh->click_tray_icon("tray_icon_app", {}));
  // Set through the general tray interface and read back through the headless one, so both must
  // refer to the same tray.
  ASSERT_TRUE(f.sh->tray("tray_icon_app")->set_tooltip("Calyvane (paused)"));
  EXPECT_EQ(f.sh->headless_tray("tray_icon_app")->tooltip(), "Calyvane (paused)");
  EXPECT_EQ(clicks, (std::vector<std::string>{"quit@main", "icon@main"}));
  TrayOptions bad;
  bad.id = "bad";
  // A 2 x 2 image needs 16 bytes and gets 3, so the tray must be refused.
  bad.icon = RgbaImage{2, 2, {1, 2, 3}};
  EXPECT_FALSE(f.sh->create_tray(bad));
}

// Answers with what it was given, so a test can see how the name was split and whether the grant's
// scope reached the plug-in. Its name is the part between "plugin:" and the bar.
class EchoPlugin : public ShellPlugin {
 public:
  std::string_view name() const override { return "opener"; }
  void handle(Shell&, PluginCall call) override {
    nlohmann::json out{{"command", call.command}, {"window", call.window_label}, {"scoped", call.scope.has_value()}};
    call.reply.ok(out);
  }
};

// Throws instead of answering, to show that the shell turns a plug-in's exception into a failed
// answer for the caller.
class NoPlugin : public ShellPlugin {
 public:
  std::string_view name() const override { return "dialog"; }
  void handle(Shell&, PluginCall) override { throw std::runtime_error("dialog exploded"); }
};

TEST(HeadlessShell, PluginCallsPassOnlyWithAGrantForTheCallingWindow) {
  ShellBuilder b;
  // Dialog is added before Opener because the builder accepts slots only in their fixed order.
  ASSERT_TRUE(b.plugin(PluginSlot::Dialog, std::make_shared<NoPlugin>()));
  ASSERT_TRUE(b.plugin(PluginSlot::Opener, std::make_shared<EchoPlugin>()));
  PermissionTable perms;
  perms.grant("plugin:opener|open_url", {"main", "settings"}, PermissionScope{{{{"url", "https://example.org/*"}}}, {}});
  perms.grant("plugin:opener|reveal", {"settings"});
  perms.grant("plugin:dialog|open", {"settings"});
  // Granted on purpose although no such plug-in is registered: the call then passes the permission
  // check and fails at the lookup, with a different message.
  perms.grant("plugin:missing|x", {"settings"});
  b.permissions(perms);
  b.invoke_handler([](Shell&, CommandCall& call) {
    // Returning false disclaims the call, and the shell then answers that the command was not
    // found.
    if (call.name != "get_theme") return false;
    call.reply.ok("dark");
    return true;
  });
  Fixture f(std::move(b));
  ASSERT_TRUE(f.sh->start());

  auto ok = get(f.sh->invoke("settings", "plugin:opener|open_url", {{"url", "https://example.org/"}}));
  ASSERT_TRUE(ok.ok);
  EXPECT_EQ(ok.value, (nlohmann::json{{"command", "open_url"}, {"window", "settings"}, {"scoped", true}}));

  struct Case {
    std::string window, name, expected;
  };
  // Labels and names must match exactly: "Settings" has no grant although "settings" does. A name
  // without the bar, such as "plugin:opener", is treated as an ordinary command.
  const std::vector<Case> refused = {
      {"wallpaper", "plugin:opener|open_url", "plugin:opener|open_url not allowed on window \"wallpaper\""},
      {"main", "plugin:opener|reveal", "plugin:opener|reveal not allowed on window \"main\""},
      {"Settings", "plugin:opener|reveal", "plugin:opener|reveal not allowed on window \"Settings\""},
      {"settings", "plugin:missing|x", "plugin missing not found"},
      {"settings", "plugin:dialog|open", "command plugin:dialog|open failed: dialog exploded"},
      {"settings", "get_themes", "command get_themes not found"},
      {"settings", "plugin:opener", "command plugin:opener not found"},
  };
  for (const auto& c : refused) {
    auto a = get(f.sh->invoke(c.window, c.name));
    EXPECT_FALSE(a.ok) << c.name;
    EXPECT_EQ(a.value, c.expected) << c.name;
  }
  // Every window may call the application's own commands.
  EXPECT_EQ(get(f.sh->invoke("wallpaper", "get_theme")).value, "dark");
  EXPECT_NE(f.sh->plugin("opener"), nullptr);
  EXPECT_EQ(f.sh->plugin_order(), (std::vector<PluginSlot>{PluginSlot::Dialog, PluginSlot::Opener}));
}

TEST(ShellBuilder, PluginsMustComeInTheirFixedOrder) {
  ShellBuilder b;
  auto p = std::make_shared<EchoPlugin>();
  // The same object goes into several slots, so a refusal below can only come from the slot's
  // position. Store is refused twice over: DesktopWallpaper would come before it, and a second
  // Store would repeat it.
  ASSERT_TRUE(b.plugin(PluginSlot::SingleInstance, p));
  ASSERT_TRUE(b.plugin(PluginSlot::Store, p));
  EXPECT_FALSE(b.plugin(PluginSlot::DesktopWallpaper, p));
  EXPECT_FALSE(b.plugin(PluginSlot::Store, p));
  EXPECT_TRUE(b.plugin(PluginSlot::Autostart, p));
}

TEST(Reply, AnswersExactlyOnceAndADroppedReplyAnswersWithAnError) {
  std::vector<CommandAnswer> answers;
  {
    Reply r([&](CommandAnswer a) { answers.push_back(std::move(a)); }, "get_theme");
    // Copies share one answered state. The first ok() wins and returns true; later attempts
    // through either copy return false and deliver nothing.
    Reply copy = r;
    EXPECT_TRUE(copy.ok("dark"));
    EXPECT_FALSE(r.ok("light"));
    EXPECT_FALSE(r.error(error_from_message("late")));
  }
  {
    Reply dropped([&](CommandAnswer a) { answers.push_back(std::move(a)); }, "mpv_launch");
  }
  // Two answers in total: "dark" from the first block, and the error sent when the unanswered
  // reply was destroyed at the end of the second.
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0], CommandAnswer::success("dark"));
  EXPECT_EQ(answers[1], CommandAnswer::failure_text("command mpv_launch ended without an answer"));
}

struct SomeState {
  // The registry uses this text in its error message and for lookups by name.
  static constexpr std::string_view kManagedStateName = "SomeState";
  int value = 0;
};

TEST(StateRegistry, HoldsOneObjectPerTypeAndAMissingOneIsAnError) {
  StateRegistry reg;
  auto missing = reg.get<SomeState>();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "state not managed: SomeState");
  EXPECT_TRUE(reg.manage(std::make_shared<SomeState>(SomeState{1})));
  // A second object of the same type is refused and the first one stays, so the value read back is
  // 1, not 2.
  EXPECT_FALSE(reg.manage(std::make_shared<SomeState>(SomeState{2})));
  EXPECT_EQ((*reg.get<SomeState>())->value, 1);
  EXPECT_TRUE(reg.contains_named("SomeState"));
  EXPECT_FALSE(reg.contains_named("MpvState"));
}

TEST(WorkerPools, JobsRunOnPoolThreadsAndAThrowDoesNotEndThePool) {
  WorkerPools pools({2, 2});
  std::promise<bool> first;
  // Spawned first, so that the job after it shows the pool still working once an exception has
  // escaped from a job.
  pools.spawn([] { throw std::runtime_error("job blew up"); });
  pools.spawn([&] { first.set_value(WorkerPools::on_pool_thread()); });
  auto f = first.get_future();
  ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(f.get());
  auto blocking = pools.run_blocking([] { return 7; });
  ASSERT_EQ(blocking.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(blocking.get(), 7);
  // The answer depends on the calling thread, and the test's own thread does not belong to a pool.
  EXPECT_FALSE(WorkerPools::on_pool_thread());
}

}  // namespace
}  // namespace calyvane::shell
