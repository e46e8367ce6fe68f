// The settings window behind a headless shell: its creation and shows, the
// stored bounds and their limits, the user's drags, the hide after a focus
// loss, the programmatic-resize watcher on a virtual clock, and its six
// commands as the page calls them.
#include "ui/settings_window.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "app/command_table.hpp"
#include "events/run_events.hpp"
#include "platform/headless/headless_shell.hpp"
#include "platform/sim/virtual_clock.hpp"
#include "settings/store_helpers.hpp"
#include "startup/setup_services.hpp"
#include "support/command_harness.hpp"
#include "support/log_capture.hpp"
#include "support/scoped_env.hpp"
#include "support/shell_printers.hpp"
#include "support/temp_dir.hpp"
#include "ui/bounds_manager.hpp"
#include "ui/layout_mode.hpp"

namespace calyvane::ui {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The size stays 1920x1080 whatever the scale, so a test with a larger work area has to pass its
// own size as well.
shell::Monitor screen(double scale, shell::PhysicalRect work, shell::PhysicalSize size = {1920, 1080}) {
  shell::Monitor m;
  m.name = "PRIMARY";
  m.size = size;
  m.scale_factor = scale;
  m.work_area = work;
  return m;
}

// A virtual clock and the wall clock that follows it.
struct TestTime {
  // The clock pointer and the lambda both refer to this very object, so a copied or moved TestTime
  // would still read the old one. Keep it where it was built.
  explicit TestTime(std::uint64_t base = 1'700'000'000'000) : base(base) {
    time.clock = &clock;
    time.unix_ms = [this] {
      // A base of 0 pins the wall clock at 0 however far the virtual clock moves. Any other base
      // advances with it, so 100 virtual milliseconds add 100.
      return this->base == 0 ? 0 : this->base + static_cast<std::uint64_t>(clock.now().time_since_epoch().count());
    };
  }
  std::uint64_t ms() const { return time.unix_ms(); }
  std::uint64_t base;
  sim::VirtualClock clock;
  UiTime time;
};

// Each test calls start() before anything else, since sh is null until then. The tests share the
// ui state with the running shell and read the settings back through the store, so they can check
// both what the window does and what is kept.
class SettingsWindowTest : public ::testing::Test {
 protected:
  // The setup callback creates the main and settings windows, and an error from either is handed
  // back to the shell. A test that needs another scale or work area passes its own primary
  // monitor.
  void start(shell::Monitor primary = screen(1, {0, 0, 1920, 1040})) {
    std::filesystem::create_directories(root.path() / "appdata");
    shell::ShellBuilder b;
    b.invoke_handler(app::dispatch_command);
    // The focus-loss thread is driven by hand here, on a virtual clock.
    auto hooks = default_run_event_hooks();
    hooks.hide_popup_after_focus_loss = [](shell::Shell&) {};
    b.on_run_event(make_run_event_handler(hooks));
    b.setup([this](shell::Shell& s) -> Result<void> {
      // The shell is given the same shared state the fixture holds, so what commands and window
      // events change in it shows up in ui. It is registered before the windows are created.
      s.state().manage(ui);
      shell::WindowOptions main;
      main.label = "main";
      if (auto w = s.create_window(main); !w) return fail(w.error());
      if (auto w = create_settings_window(s, 780, 660); !w) return fail(w.error());
      return {};
    });
    shell::HeadlessOptions options{{1, 1}};
    options.primary_monitor = primary;
    sh = std::make_unique<shell::HeadlessShell>(std::move(b), options);
    ASSERT_TRUE(sh->start());
  }

  std::shared_ptr<shell::ShellWindow> window() { return sh->window("settings"); }
  // The cast reaches the headless window's own record of its flags, which the general window
  // interface does not offer here. The settings window must exist by then.
  shell::HeadlessWindow::Manners manners() {
    return std::dynamic_pointer_cast<shell::HeadlessWindow>(window())->manners();
  }
  // Goes through the shell's invoke path as the settings window, so argument parsing and dispatch
  // are tested too. An answer that takes over 10 seconds is reported under the command's name.
  shell::CommandAnswer call(const std::string& name, json args = json::object()) {
    auto f = sh->invoke("settings", name, std::move(args));
    EXPECT_EQ(f.wait_for(10s), std::future_status::ready) << name;
    return f.get();
  }
  // Writes straight to the store and skips save_bounds, so a test can plant records that the
  // window itself would refuse to save.
  void store(std::string_view key, json value) { ASSERT_TRUE((*open_settings_store())->set(key, std::move(value))); }
  // An absent key comes back as an empty optional, which is how the tests tell "not written" from
  // a stored value.
  std::optional<json> stored(std::string_view key) { return (*open_settings_store())->get(key); }

  // The directory is declared before the environment variable that holds its path, and the shell
  // last. Members are destroyed in reverse, so the shell goes while its state, the variable and
  // the directory still exist.
  testing::TempDir root;
  testing::ScopedEnv env{"CALYVANE_DATA_DIR", root.path().string()};
  std::shared_ptr<SettingsWindowUiState> ui = std::make_shared<SettingsWindowUiState>();
  std::unique_ptr<shell::HeadlessShell> sh;
};

TEST_F(SettingsWindowTest, CreationIsHiddenOnceAndReusesTheWindow) {
  start();
  auto w = window();
  ASSERT_TRUE(w);
  EXPECT_FALSE(*w->is_visible());
  EXPECT_EQ(*w->inner_size(), (shell::PhysicalSize{780, 660}));
  EXPECT_FALSE(manners().decorations);
  EXPECT_EQ(manners().min_size, (shell::LogicalSize{680, 540}));
  // A second creation with another size must hand back the same window and leave its 780x660
  // alone.
  auto again = create_settings_window(*sh, 1000, 900);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->get(), w.get());
  EXPECT_EQ(*w->inner_size(), (shell::PhysicalSize{780, 660}));
}

TEST_F(SettingsWindowTest, CompactOpensInTheCornerNextToTheTrayClick) {
  start();
  // The capture begins after start(), so lines logged during creation cannot shift the indexes
  // checked below.
  testing::LogCapture logs;
  open_compact(*sh, ui, AnchorPoint{1900, 1060});
  auto w = window();
  EXPECT_TRUE(*w->is_visible());
  EXPECT_EQ(*w->inner_size(), (shell::PhysicalSize{780, 660}));
  // The default popup on a 1920x1040 work area: 1920 - 780 - 12 = 1128 and 1040 - 660 - 12 = 368.
  EXPECT_EQ(*w->outer_position(), (shell::PhysicalPosition{1128, 368}));
  EXPECT_TRUE(manners().always_on_top);
  EXPECT_TRUE(manners().skip_taskbar);
  EXPECT_EQ(ui->mode.load(), LayoutMode::Compact);
  const auto info = logs.messages(log::Level::Info, "UI");
  // Fatal on purpose: the two index reads below need at least two lines.
  ASSERT_GE(info.size(), 2u);
  EXPECT_EQ(info[0], "▶️ open_compact() START - current mode=Compact");
  EXPECT_EQ(info[1], "Compact size: 780x660 (default)");

  // The stored size now replaces the default, and the click at the top left moves the popup to
  // that corner with its 12 pixel margin.
  store(kPopupBoundsKey, {{"width", 1000}, {"height", 800}});
  open_compact(*sh, ui, AnchorPoint{20, 20});
  EXPECT_EQ(*w->inner_size(), (shell::PhysicalSize{1000, 800}));
  EXPECT_EQ(*w->outer_position(), (shell::PhysicalPosition{12, 12}));
}

// At scale 1.5 the 1920x1020 work area is 1280x680 logical. The stored height of 700 is therefore
// cut to 680, while the width of 900 stays.
TEST_F(SettingsWindowTest, ExpandedRestoresPhysicalLookingBoundsAndKeepsThemOnScreen) {
  start(screen(1.5, {0, 0, 1920, 1020}));
  store(kWindowBoundsKey, {{"x", 3840}, {"y", 2100}, {"width", 900}, {"height", 700}});
  testing::LogCapture logs;
  open_expanded(*sh, ui);
  auto w = window();
  EXPECT_TRUE(*w->is_visible());
  EXPECT_EQ(*w->inner_size(), (shell::PhysicalSize{1350, 1020}));  // 900 x 680 logical
  // x 3840 would put the window off the screen, so it is pulled back to 1920 - 1350 = 570. The
  // height fills the work area exactly, which leaves only y 0.
  EXPECT_EQ(*w->outer_position(), (shell::PhysicalPosition{570, 0}));
  EXPECT_FALSE(manners().always_on_top);
  EXPECT_FALSE(manners().skip_taskbar);
  EXPECT_EQ(ui->mode.load(), LayoutMode::Expanded);
  const auto info = logs.messages(log::Level::Info, "UI");
  // The log shows the position before the on-screen correction: 3840 / 1.5 = 2560 and 2100 / 1.5 =
  // 1400.
  EXPECT_NE(std::find(info.begin(), info.end(), "✓ set_position(2560, 1400) called"), info.end());

  // A position that is not a whole number spoils the record: centred default.
  store(kWindowBoundsKey, {{"x", 12.5}, {"y", 10}, {"width", 1000}, {"height", 600}});
  open_expanded(*sh, ui);
  // The valid 1000x600 in the damaged record is not used either, or the window would be 1500x900
  // here.
  EXPECT_EQ(*w->inner_size(), (shell::PhysicalSize{1350, 1020}));
  // Centred: (1920 - 1350) / 2 = 285, and no height is left over to share out.
  EXPECT_EQ(*w->outer_position(), (shell::PhysicalPosition{285, 0}));
}

// The popup record needs only a positive numeric width and height. The window record also needs x
// and y as whole numbers within 32 bits, so a bad position spoils the second reading but not the
// first.
TEST(BoundsRecords, DamagedRecordsCountAsAbsent) {
  struct Case {
    const char* name;
    json value;
    bool popup_ok;
    bool window_ok;
  };
  const Case cases[] = {
      {"integers", {{"x", 10}, {"y", -20}, {"width", 800}, {"height", 600}}, true, true},
      {"floating sizes", {{"x", 0}, {"y", 0}, {"width", 800.5}, {"height", 600.25}}, true, true},
      {"huge sizes are fitted later, not refused", {{"x", 0}, {"y", 0}, {"width", 1e6}, {"height", 1e6}}, true, true},
      {"width as text", {{"x", 0}, {"y", 0}, {"width", "800"}, {"height", 600}}, false, false},
      {"negative size", {{"x", 0}, {"y", 0}, {"width", -800}, {"height", 600}}, false, false},
      {"zero size", {{"x", 0}, {"y", 0}, {"width", 0}, {"height", 600}}, false, false},
      {"null height", {{"x", 0}, {"y", 0}, {"width", 800}, {"height", nullptr}}, false, false},
      {"fractional x", {{"x", 1.5}, {"y", 0}, {"width", 800}, {"height", 600}}, true, false},
      {"x beyond 32 bits", {{"x", 4294967296LL}, {"y", 0}, {"width", 800}, {"height", 600}}, true, false},
      {"missing y", {{"x", 0}, {"width", 800}, {"height", 600}}, true, false},
      {"an array", json::array({800, 600}), false, false},
      {"a number", 800, false, false},
  };
  // Both parsers read the same record, which shows where their rules part.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_popup_bounds(c.value).has_value(), c.popup_ok);
    EXPECT_EQ(parse_window_bounds(c.value).has_value(), c.window_ok);
  }
  // A record without any position is complete for the popup, and its whole numbers come back as
  // doubles.
  auto size = parse_popup_bounds(json{{"width", 800}, {"height", 600}});
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, (shell::LogicalSize{800.0, 600.0}));
}

// The scale of 2 makes the conversion visible: 1600x1200 physical is stored as 800x600. Limits are
// checked after the division, so 1200x1000 counts as 600x500 and is refused. The position 201, 99
// halves to 100.5, 49.5 and is rounded to 101, 50.
TEST_F(SettingsWindowTest, SaveBoundsKeepsToItsLimits) {
  start(screen(2, {0, 0, 3840, 2100}, {3840, 2160}));
  auto w = window();
  // The moves below are the test's own: the drag handler stays out of them.
  ui->programmatic_resize = true;
  struct Case {
    const char* name;
    LayoutMode mode;
    shell::PhysicalPosition pos;
    shell::PhysicalSize size;
    // Empty means the key must still be absent after the save. Both keys are checked in each row,
    // so a save under the wrong mode's key would show.
    std::optional<json> popup;
    std::optional<json> expanded;
    // Null means that no warning at all may be logged.
    const char* warn;
  };
  const Case cases[] = {
      {"compact is saved in logical units", LayoutMode::Compact, {100, 100}, {1600, 1200},
       json{{"width", 800.0}, {"height", 600.0}}, std::nullopt, nullptr},
      {"compact below the minimum", LayoutMode::Compact, {100, 100}, {1200, 1000}, std::nullopt, std::nullopt,
       "⚠️ Skipping save: compact window too small (600x500, min 680x540)"},
      {"expanded with its position", LayoutMode::Expanded, {201, 99}, {2000, 1400}, std::nullopt,
       json{{"x", 101}, {"y", 50}, {"width", 1000.0}, {"height", 700.0}}, nullptr},
      {"expanded and minimised", LayoutMode::Expanded, {-64000, -64000}, {2000, 1400}, std::nullopt, std::nullopt,
       "⚠️ Skipping save: window appears minimized or off-screen (pos: -32000, -32000)"},
      {"expanded below the minimum", LayoutMode::Expanded, {0, 0}, {1200, 1000}, std::nullopt, std::nullopt,
       "⚠️ Skipping save: window too small (600x500, min 680x540)"},
  };
  // Both keys are removed first, so a record left by the previous row cannot pass for one written
  // by this row.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    (void)(*open_settings_store())->remove(kPopupBoundsKey);
    (void)(*open_settings_store())->remove(kWindowBoundsKey);
    ui->mode = c.mode;
    ASSERT_TRUE(w->set_position(c.pos));
    ASSERT_TRUE(w->set_size(c.size));
    // Started after the moves, so that only the save itself can add warnings.
    testing::LogCapture logs;
    save_bounds(*sh, *ui);
    EXPECT_EQ(stored(kPopupBoundsKey), c.popup);
    EXPECT_EQ(stored(kWindowBoundsKey), c.expanded);
    const auto warns = logs.messages(log::Level::Warn, "UI");
    if (c.warn) {
      // The whole list is compared, so a second warning would fail the row too.
      EXPECT_EQ(warns, std::vector<std::string>{c.warn});
    } else {
      EXPECT_TRUE(warns.empty());
    }
  }
}

// The first resize is written at once. Those at 100 and 200 ms fall inside the half-second limit
// and are only remembered, until the close writes the last of them.
TEST_F(SettingsWindowTest, UserDragsAreWrittenAtMostTwiceASecondAndTheLastOnClose) {
  start();
  TestTime t;
  // The event is handed directly to the handler, and the window itself is not resized. The sizes
  // stored below therefore come from the events. At scale 1 physical and logical sizes are equal.
  auto resize = [&](std::uint32_t w, std::uint32_t h) {
    on_settings_window_event(*sh, *ui, shell::Resized{{w, h}}, t.time);
    t.clock.advance(100ms);
  };
  resize(800, 600);
  EXPECT_EQ(stored(kPopupBoundsKey), (json{{"width", 800.0}, {"height", 600.0}}));
  resize(810, 610);
  resize(820, 620);
  EXPECT_EQ(stored(kPopupBoundsKey), (json{{"width", 800.0}, {"height", 600.0}}));
  on_settings_window_event(*sh, *ui, shell::CloseRequested{}, t.time);
  EXPECT_EQ(stored(kPopupBoundsKey), (json{{"width", 820.0}, {"height", 620.0}}));

  // During a programmatic resize nothing is recorded, and a close writes nothing.
  begin_programmatic_resize(*ui, t.time);
  // A full second is well past the write limit, so only the programmatic flag can explain why
  // nothing is stored.
  t.clock.advance(1s);
  on_settings_window_event(*sh, *ui, shell::Resized{{900, 700}}, t.time);
  on_settings_window_event(*sh, *ui, shell::CloseRequested{}, t.time);
  EXPECT_EQ(stored(kPopupBoundsKey), (json{{"width", 820.0}, {"height", 620.0}}));
  // The time of the resize is still noted while the flag is up, because the watcher measures its
  // idle time from it.
  EXPECT_EQ(ui->last_resize_ms.load(), t.ms());
}

// The popup hides only if the conditions still allow it after a wait of 150 ms. The window and ui
// state are shared by all rows, so each row sets every condition anew.
TEST_F(SettingsWindowTest, FocusLossHidesTheCompactPopupUnlessSomethingGuardsIt) {
  start();
  auto w = window();
  struct Case {
    const char* name;
    bool exiting;
    LayoutMode mode;
    // Counted from the row's start; a negative value means no guard. A guard of 100 ms is over
    // when the 150 ms wait ends, so the popup hides, while one of 2000 ms still holds.
    std::int64_t guard_from_now_ms;
    bool focused;
    bool hidden;
    bool made_anew = false;  // the window that lost the focus is gone, the popup shows in a new one
  };
  const Case cases[] = {
      {"unguarded", false, LayoutMode::Compact, -1, false, true},
      {"the exit began", true, LayoutMode::Compact, -1, false, false},
      {"expanded", false, LayoutMode::Expanded, -1, false, false},
      {"the playback guard holds", false, LayoutMode::Compact, 2000, false, false},
      {"the guard ran out during the wait", false, LayoutMode::Compact, 100, false, true},
      {"the user came back", false, LayoutMode::Compact, -1, true, false},
      {"the window that lost it was made anew", false, LayoutMode::Compact, -1, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestTime t;
    // The row before may have hidden the window.
    ASSERT_TRUE(w->show());
    if (c.focused) {
      ASSERT_TRUE(w->set_focus());
    } else {
      std::dynamic_pointer_cast<shell::HeadlessWindow>(w)->lose_focus();
    }
    ui->exiting = c.exiting;
    ui->mode = c.mode;
    ui->hide_guard_until_ms = c.guard_from_now_ms < 0 ? 0 : t.ms() + static_cast<std::uint64_t>(c.guard_from_now_ms);
    std::weak_ptr<shell::ShellWindow> lost = w;
    // An empty weak pointer stands for a window that no longer exists. The popup must be looked up
    // again rather than reached through the one that lost the focus.
    if (c.made_anew) lost.reset();
    hide_popup_after_focus_loss(*sh, *ui, lost, t.time);
    // The wait runs its full length in every row, including those where the popup stays.
    EXPECT_EQ(t.clock.now().time_since_epoch(), 150ms);
    EXPECT_EQ(!*w->is_visible(), c.hidden);
  }
}

// The watcher wakes every 50 ms and lowers the flag after 150 ms without a resize, or once more
// than 1000 ms have passed. At exactly 1000 ms the limit is not yet exceeded, so the next wake at
// 1050 ms ends it.
TEST(ResizeWatcher, LowersTheFlagOnceTheWindowSettled) {
  struct Case {
    const char* name;
    std::uint64_t epoch_base;      // 0: a clock before 1970
    std::optional<int> resize_every_ms;
    // Virtual time at which the loop returns, counted from 0 because each row has its own clock.
    std::chrono::milliseconds lowered_at;
    log::Level level;
    const char* line;
  };
  const Case cases[] = {
      {"no resize after the begin", 1'700'000'000'000, std::nullopt, 150ms, log::Level::Info,
       "🔓 Programmatic resize flag CLEARED (debounced, idle for 150ms)"},
      {"resizes every 100 ms", 1'700'000'000'000, 100, 1050ms, log::Level::Warn,
       "🔓 Programmatic resize flag CLEARED (max wait 1000ms exceeded)"},
      {"a clock before 1970", 0, std::nullopt, 1050ms, log::Level::Warn,
       "🔓 Programmatic resize flag CLEARED (max wait 1000ms exceeded)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SettingsWindowUiState ui;
    TestTime t(c.epoch_base);
    const auto gen = begin_programmatic_resize(ui, t.time);
    if (c.resize_every_ms) {
      // The resizes are scheduled up to 2900 ms, so they are still coming when the maximum wait
      // ends. With one every 100 ms the idle time never reaches 150 ms.
      for (int at = *c.resize_every_ms; at < 3000; at += *c.resize_every_ms) {
        t.clock.schedule(std::chrono::milliseconds(at), [&] { ui.last_resize_ms = t.ms(); });
      }
    }
    testing::LogCapture logs;
    // Runs on this thread, and its sleeps move the virtual clock and so fire the scheduled
    // resizes. With the wall clock stuck at 0 the idle time cannot be told, and only the maximum
    // wait, which does not depend on that clock, ends the loop.
    resize_watcher_loop(ui, gen, t.time);
    EXPECT_FALSE(ui.programmatic_resize.load());
    EXPECT_EQ(t.clock.now().time_since_epoch(), c.lowered_at);
    EXPECT_EQ(logs.messages(c.level, "UI"), std::vector<std::string>{c.line});
  }
}

// Each begin takes the next generation number, and only the holder of the latest may lower the
// flag. Otherwise the watcher of an earlier resize would lower it in the middle of a later one.
TEST(ResizeWatcher, ASupersededGenerationLeavesTheFlagToTheNewerOne) {
  SettingsWindowUiState ui;
  TestTime t;
  const auto first = begin_programmatic_resize(ui, t.time);
  const auto second = begin_programmatic_resize(ui, t.time);
  EXPECT_EQ(second, first + 1);
  resize_watcher_loop(ui, first, t.time);
  // The older watcher sees the newer generation at its first wake and returns without touching the
  // flag.
  EXPECT_EQ(t.clock.now().time_since_epoch(), 50ms);
  EXPECT_TRUE(ui.programmatic_resize.load());
  // The return value tells whether the flag was lowered by this call.
  EXPECT_FALSE(end_programmatic_resize(ui, first));
  EXPECT_TRUE(end_programmatic_resize(ui, second));
  EXPECT_FALSE(ui.programmatic_resize.load());
}

TEST_F(SettingsWindowTest, CommandsAsThePageCallsThem) {
  start();
  auto w = window();
  EXPECT_EQ(call("settings_window_is_expanded"), testing::ok(false));

  // Reset while hidden: the key goes and the popup shows at the default size.
  store(kPopupBoundsKey, {{"width", 1000}, {"height", 800}});
  EXPECT_EQ(call("settings_window_reset_popup_bounds"), testing::ok(nullptr));
  EXPECT_EQ(stored(kPopupBoundsKey), std::nullopt);
  EXPECT_TRUE(*w->is_visible());
  // Had the stored record survived the reset, the popup would have opened at 1000x800.
  EXPECT_EQ(*w->inner_size(), (shell::PhysicalSize{780, 660}));

  EXPECT_EQ(call("settings_window_expand"), testing::ok(nullptr));
  EXPECT_EQ(call("settings_window_is_expanded"), testing::ok(true));
  EXPECT_EQ(call("settings_window_collapse"), testing::ok(nullptr));
  EXPECT_EQ(call("settings_window_is_expanded"), testing::ok(false));

  EXPECT_EQ(call("settings_window_mark_playback_guard", {{"durationMs", 18446744073709551615ULL}}),
            testing::ok(nullptr));
  // The end of the guard is now plus the duration, held at the largest 64-bit value. A sum that
  // wrapped round would land just before now, and the guard would already be over.
  EXPECT_EQ(ui->hide_guard_until_ms.load(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(call("settings_window_mark_playback_guard", {{"durationMs", 0}}), testing::ok(nullptr));
  // A duration of 0 replaces the endless guard from above with one that has already ended.
  EXPECT_LE(ui->hide_guard_until_ms.load(), system_unix_ms());
  // Only whole numbers from 0 up are accepted; a number sent as text is refused, not converted.
  for (const json& bad : {json(-1), json(1.5), json("5")}) {
    EXPECT_FALSE(call("settings_window_mark_playback_guard", {{"durationMs", bad}}).ok) << bad;
  }

  // The close hides the window and leaves the popup's size in the store, under the key that the
  // reset had removed.
  EXPECT_EQ(call("settings_window_close"), testing::ok(nullptr));
  EXPECT_FALSE(*w->is_visible());
  EXPECT_EQ(stored(kPopupBoundsKey), (json{{"width", 780.0}, {"height", 660.0}}));
}

TEST_F(SettingsWindowTest, ASecondLaunchTurnsTheWindowIntoTheCompactPopup) {
  start();
  open_expanded(*sh, ui);
  // Makes sure the change to compact below comes from the second launch, as the mode is compact
  // before the window is expanded.
  ASSERT_EQ(ui->mode.load(), LayoutMode::Expanded);
  SetupServices services;
  services.on_second_instance(*sh);
  EXPECT_EQ(ui->mode.load(), LayoutMode::Compact);
  EXPECT_TRUE(*window()->is_visible());
  // A second launch has no tray click to go by, so the popup takes the bottom-right corner.
  EXPECT_EQ(*window()->outer_position(), (shell::PhysicalPosition{1128, 368}));
}

}  // namespace
}  // namespace calyvane::ui
