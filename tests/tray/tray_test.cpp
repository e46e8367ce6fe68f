// The tray: its menu and tooltip in three languages, the click machine on a
// virtual clock, the popup toggle, and the menu's actions with recorded
// collaborators.
#include <gtest/gtest.h>

#include <chrono>

#include "app/command_table.hpp"
#include "platform/headless/headless_shell.hpp"
#include "platform/sim/virtual_clock.hpp"
#include "services/pause_reasons.hpp"
#include "settings/store_helpers.hpp"
#include "support/log_capture.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "tray/tray_actions.hpp"
#include "tray/tray_clicks.hpp"
#include "tray/tray_menu.hpp"
#include "ui/settings_window.hpp"

namespace calyvane::tray {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Checks the tray in layers. The menu model and tooltip are plain functions compared as text, with
// each menu flattened here to "id=text" strings and "---" for separators. TrayShellTest runs the
// same code on a headless shell with a temporary data directory, ClickRig drives the click machine
// on a clock that moves only when told to, and ActionLog stands in for the collaborators behind
// the menu's actions. Pause reasons and the host-mode probe outlive a single shell, so tests that
// change them must put them back.
std::vector<std::string> texts(const shell::Menu& m) {
  std::vector<std::string> out;
  for (const auto& i : m.items) out.push_back(i.kind == shell::MenuItem::Kind::Separator ? "---" : i.id + "=" + i.text);
  return out;
}

TEST(TrayMenu, ItemsFollowLanguagePauseHostModeAndUpdate) {
  // The language index is 0 for Russian, 1 for English and 2 for Chinese. A held update puts its
  // item and a separator in front, so the seven entries become nine; the host and pause flags only
  // swap one entry each.
  struct Case {
    int language;
    bool host_active;
    bool user_paused;
    const char* pending;  // null: no update held
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {1, false, false, nullptr,
       {"settings=Settings...", "toggle_pause=Pause", "new_universe=New universe", "---", "attach=Attach to desktop",
        "---", "quit=Quit"}},
      {1, true, true, nullptr,
       {"settings=Settings...", "toggle_pause=Resume", "new_universe=New universe", "---",
        "detach=Detach from desktop", "---", "quit=Quit"}},
      {0, false, true, "0.3.0",
       {"install_update=Установить обновление 0.3.0", "---", "settings=Настройки...", "toggle_pause=Возобновить",
        "new_universe=Новая вселенная", "---", "attach=Прикрепить к рабочему столу", "---", "quit=Выход"}},
      {2, true, false, "1.2.3",
       {"install_update=安装更新 1.2.3", "---", "settings=设置...", "toggle_pause=暂停", "new_universe=新宇宙", "---",
        "detach=从桌面分离", "---", "quit=退出"}},
      {1, false, false, "{}-rc",  // a version is never read as a pattern
       {"install_update=Install update {}-rc", "---", "settings=Settings...", "toggle_pause=Pause",
        "new_universe=New universe", "---", "attach=Attach to desktop", "---", "quit=Quit"}},
  };
  for (const auto& c : cases) {
    // The last member of the state is left at its default, which is why no settings_window entry
    // is expected in these lists.
    TrayMenuState state{c.language, c.host_active, c.user_paused, std::nullopt};
    if (c.pending) state.pending_version = c.pending;
    EXPECT_EQ(texts(tray_menu_model(state)), c.want);
  }
}

// A tray whose icon gives no double click: the expanded settings window has
// its own item, right after Settings..., in the user's language.
TEST(TrayMenu, SettingsWindowItemWhereTheIconGivesNoDoubleClick) {
  const std::pair<int, std::vector<std::string>> cases[] = {
      {1, {"settings=Settings...", "settings_window=Settings window", "toggle_pause=Pause"}},
      {0, {"settings=Настройки...", "settings_window=Окно настроек", "toggle_pause=Пауза"}},
      {2, {"settings=设置...", "settings_window=设置窗口", "toggle_pause=暂停"}},
  };
  for (const auto& [language, head] : cases) {
    TrayMenuState state{language, false, false, "0.3.0", true};
    const auto got = texts(tray_menu_model(state));
    // Nine entries with an update held, plus the settings window item. The size must be certain
    // before the slice below, since begin() + 5 on a shorter list would run past its end.
    ASSERT_EQ(got.size(), 10u);
    // Skips install_update and its separator, so the slice starts at settings and shows the new
    // item's place between its neighbours.
    EXPECT_EQ(std::vector<std::string>(got.begin() + 2, got.begin() + 5), head);
  }
}

TEST(TrayMenu, Tooltips) {
  EXPECT_EQ(tray_tooltip(1, false, "0.2.8"), "Calyvane v0.2.8 — live wallpapers");
  EXPECT_EQ(tray_tooltip(0, false, "0.2.8"), "Calyvane v0.2.8 — живые обои");
  EXPECT_EQ(tray_tooltip(2, false, "0.2.8"), "Calyvane v0.2.8 — 动态壁纸");
  // The paused text carries no version, so the one passed in must not show up.
  EXPECT_EQ(tray_tooltip(1, true, "0.2.8"), "Calyvane — paused (fullscreen app)");
  EXPECT_EQ(tray_tooltip(0, true, "0.2.8"), "Calyvane — пауза (полноэкранное приложение)");
  EXPECT_EQ(tray_tooltip(2, true, "0.2.8"), "Calyvane — 已暂停（全屏应用）");
}

// Member order matters here: env takes its value from root, so root comes first, and sh comes last
// so that the shell is destroyed while ui and the directory still exist.
class TrayShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(root.path() / "appdata");
    shell::ShellBuilder b;
    b.invoke_handler(app::dispatch_command);
    b.setup([this](shell::Shell& s) -> Result<void> {
      // The shell and the tests share this one object, so a test can read from ui->mode what a
      // command or menu item changed.
      s.state().manage(ui);
      shell::WindowOptions main;
      main.label = "main";
      if (auto w = s.create_window(main); !w) return fail(w.error());
      shell::TrayOptions t;
      // Tests look the tray up by this id through headless_tray.
      t.id = std::string(kTrayId);
      t.icon = {1, 1, {0, 0, 0, 0}};
      if (auto tr = s.create_tray(std::move(t)); !tr) return fail(tr.error());
      return {};
    });
    shell::HeadlessOptions options{{1, 1}};
    // The popup's expected position is worked out from this area, whose bottom edge at 1040 leaves
    // the anchor's y of 1060 outside it.
    options.primary_monitor->work_area = {0, 0, 1920, 1040};
    sh = std::make_unique<shell::HeadlessShell>(std::move(b), options);
    ASSERT_TRUE(sh->start());
    // Clears every reason bit, because the set is process-wide and a bit left by another test
    // would change the menu text and the video calls.
    services::change_pause_reason(~0u, false);
  }
  void TearDown() override { services::change_pause_reason(~0u, false); }
  // A failed ASSERT leaves only this helper: the failure is recorded, but the calling test goes
  // on.
  void store(std::string_view key, json value) { ASSERT_TRUE((*open_settings_store())->set(key, std::move(value))); }
  std::optional<json> stored(std::string_view key) { return (*open_settings_store())->get(key); }

  testing::TempDir root;
  testing::ScopedEnv env{"CALYVANE_DATA_DIR", root.path().string()};
  std::shared_ptr<SettingsWindowUiState> ui = std::make_shared<SettingsWindowUiState>();
  std::unique_ptr<shell::HeadlessShell> sh;
};

// Only the exact words "en" and "zh-CN" select a language. Another case, an unknown language or a
// missing value gives 0, and so does the number 1, which is not taken as an index.
TEST_F(TrayShellTest, LanguageComesFromTheExactStoredWord) {
  struct Case {
    std::optional<json> value;
    int want;
  };
  const Case cases[] = {{std::nullopt, 0}, {json("en"), 1}, {json("zh-CN"), 2}, {json("EN"), 0},
                        {json("zh-cn"), 0}, {json("de"), 0}, {json(1), 0}};
  // The cases share one store, so "absent" has to be made by removing the key. The result is
  // dropped because the key may not be there to begin with.
  for (const auto& c : cases) {
    if (c.value) {
      store("ui_language", *c.value);
    } else {
      (void)(*open_settings_store())->remove("ui_language");
    }
    EXPECT_EQ(ui_language_index(), c.want) << (c.value ? c.value->dump() : "absent");
  }
}

TEST_F(TrayShellTest, RebuildAndTooltipFollowTheState) {
  store("ui_language", "en");
  set_host_mode_probe([] { return true; });
  services::change_pause_reason(services::kPauseUser, true);
  rebuild_tray_menu(*sh);
  auto tray = sh->headless_tray(kTrayId);
  // Positions 1 and 4 hold only while neither an update item nor the settings window item stands
  // in the menu.
  EXPECT_EQ(texts(tray->menu())[1], "toggle_pause=Resume");
  EXPECT_EQ(texts(tray->menu())[4], "detach=Detach from desktop");
  update_tray_tooltip(*sh, true);
  EXPECT_EQ(tray->tooltip(), "Calyvane — paused (fullscreen app)");
  rebuild_tray_menu(*sh);  // keeps the paused text
  EXPECT_EQ(tray->tooltip(), "Calyvane — paused (fullscreen app)");
  // The user pause set above still holds, yet the running text returns: this tooltip follows the
  // flag passed in, not the pause reasons. Only the prefix is compared, as the version is the
  // build's own.
  update_tray_tooltip(*sh, false);
  EXPECT_TRUE(tray->tooltip().starts_with("Calyvane v"));
  // Besides testing the way back to "attach", this keeps the probe from reaching later tests.
  set_host_mode_probe(nullptr);
  rebuild_tray_menu(*sh);
  EXPECT_EQ(texts(tray->menu())[4], "attach=Attach to desktop");
}

TEST_F(TrayShellTest, TheLanguageCommandRebuildsTheMenuInTheStoredLanguage) {
  store("ui_language", "zh-CN");
  // Goes through the command table as the settings page's call would; the test itself never
  // rebuilds the menu, so the new texts can only come from the command.
  auto answer = sh->invoke("settings", "sync_tray_language").get();
  EXPECT_TRUE(answer.ok);
  auto tray = sh->headless_tray(kTrayId);
  EXPECT_EQ(texts(tray->menu()).front(), "settings=设置...");
  EXPECT_EQ(texts(tray->menu()).back(), "quit=退出");
  EXPECT_TRUE(tray->tooltip().ends_with("— 动态壁纸"));
}

TEST_F(TrayShellTest, ToggleOpensHidesOrFocusesThePopup) {
  toggle_popup(*sh, ui, ui::AnchorPoint{1900, 1060});
  auto w = sh->window("settings");
  ASSERT_TRUE(w);
  EXPECT_TRUE(*w->is_visible());
  // The 780 by 660 popup ends 12 pixels inside the work area's right and bottom edges: 1920 - 12 -
  // 780 = 1128 and 1040 - 12 - 660 = 368.
  EXPECT_EQ(*w->outer_position(), (shell::PhysicalPosition{1128, 368}));
  toggle_popup(*sh, ui, std::nullopt);
  EXPECT_FALSE(*w->is_visible());
  // Hiding the compact popup is what saves its size.
  EXPECT_EQ(stored("popupBounds"), (json{{"width", 780.0}, {"height", 660.0}}));
  ui::open_expanded(*sh, ui);
  // The window is visible again, but expanded, so this toggle must neither hide it nor turn it
  // back into the compact popup.
  toggle_popup(*sh, ui, std::nullopt);
  EXPECT_TRUE(*w->is_visible());
  EXPECT_EQ(ui->mode.load(), LayoutMode::Expanded);
}

// The hooks capture this, so a rig must stay where it was built. clicks is declared last and so
// destroyed first, while the clock and counters its hooks use are still alive.
struct ClickRig {
  ClickRig() {
    TrayClicks::Hooks h;
    // Adds a base of 1,000,000 to the clock's count, so no event carries a time near zero. The sum
    // is in milliseconds only as long as the clock ticks in them.
    h.now_ms = [this] { return 1'000'000 + static_cast<std::uint64_t>(clock.now().time_since_epoch().count()); };
    h.after = [this](std::chrono::milliseconds d, std::function<void()> job) { clock.schedule(d, std::move(job)); };
    h.single_click = [this](std::optional<ui::AnchorPoint> a) { singles.push_back(a); };
    h.double_click = [this] { ++doubles; };
    clicks = std::make_unique<TrayClicks>(std::move(h));
  }
  void left_up(std::int32_t x = 1900, std::int32_t y = 1060) {
    clicks->on_event({shell::TrayIconEvent::Kind::Click, shell::TrayIconEvent::Button::Left,
                      shell::TrayIconEvent::ButtonState::Up, {x, y}});
  }
  void double_click() {
    clicks->on_event({shell::TrayIconEvent::Kind::DoubleClick, shell::TrayIconEvent::Button::Left,
                      shell::TrayIconEvent::ButtonState::Up, {1900, 1060}});
  }
  sim::VirtualClock clock;
  std::vector<std::optional<ui::AnchorPoint>> singles;
  int doubles = 0;
  std::unique_ptr<TrayClicks> clicks;
};

TEST(TrayClickMachine, ASingleClickActsAfter300Ms) {
  ClickRig r;
  r.left_up(1900, 1060);
  // One millisecond short of the delay, so the next advance lands exactly on 300.
  r.clock.advance(299ms);
  EXPECT_TRUE(r.singles.empty());
  r.clock.advance(1ms);
  ASSERT_EQ(r.singles.size(), 1u);
  EXPECT_EQ(r.singles[0]->x, 1900);
  EXPECT_EQ(r.singles[0]->y, 1060);
  // Other buttons, button-downs and hovering do nothing.
  r.clicks->on_event({shell::TrayIconEvent::Kind::Click, shell::TrayIconEvent::Button::Middle,
                      shell::TrayIconEvent::ButtonState::Up, {}});
  r.clicks->on_event({shell::TrayIconEvent::Kind::Click, shell::TrayIconEvent::Button::Left,
                      shell::TrayIconEvent::ButtonState::Down, {}});
  r.clicks->on_event({shell::TrayIconEvent::Kind::Move, {}, {}, {}});
  // Well past the delay, so a timer wrongly started by one of these events would have fired by
  // now.
  r.clock.advance(1s);
  EXPECT_EQ(r.singles.size(), 1u);
  EXPECT_EQ(r.doubles, 0);
}

// On the rig's clock the first click is at 0, the double click at 120 and its echo at 160. The
// first click's timer still fires at 300, but finds that the current id has moved from 1 to 2 and
// does nothing.
TEST(TrayClickMachine, ADoubleClickCancelsTheFirstClickAndIgnoresItsEcho) {
  ClickRig r;
  testing::LogCapture logs;
  r.left_up();
  r.clock.advance(120ms);
  r.double_click();
  r.clock.advance(40ms);
  r.left_up();  // the second click's button-up, 40 ms after the double click
  r.clock.advance(1s);
  EXPECT_TRUE(r.singles.empty());
  EXPECT_EQ(r.doubles, 1);
  // The cancel message comes last because the timer is not withdrawn at the double click; it runs
  // out and then sees that its id is stale.
  EXPECT_EQ(logs.messages(log::Level::Info, "TRAY"),
            (std::vector<std::string>{"Click Up - starting timer (id=1)", "Double click - opening expanded (new id=2)",
                                      "Click Up ignored (too close to double click)", "Click cancelled (id=1 != 2)"}));
  // The next click comes 1140 ms after the double click, far enough away to count as a new single
  // click.
  r.clock.advance(100ms);
  r.left_up();
  r.clock.advance(300ms);
  EXPECT_EQ(r.singles.size(), 1u);
}

// Records the name of each collaborator called, in order. The lambdas point back at this object,
// so it must outlive the actions it hands out, and hosts_result is read at the time of the call,
// so it has to be set before the event.
struct ActionLog {
  std::vector<std::string> calls;
  Result<void> hosts_result;
  TrayActions actions(bool legacy = false) {
    TrayActions a;
    a.quit = [this](shell::Shell&) { calls.push_back("quit"); };
    a.legacy_mode = [legacy] { return legacy; };
    a.start_hosts = [this](shell::Shell&) {
      calls.push_back("start_hosts");
      return hosts_result;
    };
    a.stop_hosts = [this](shell::Shell&) {
      calls.push_back("stop_hosts");
      return hosts_result;
    };
    a.attach_legacy = [this](shell::Shell&) -> Result<void> {
      calls.push_back("attach_legacy");
      return {};
    };
    a.detach_legacy = [this](shell::Shell&) -> Result<void> {
      calls.push_back("detach_legacy");
      return {};
    };
    // Fails by design, which lets the new_universe case check the error message too.
    a.roll_new_universe = [this](shell::Shell&) -> Result<void> {
      calls.push_back("roll");
      return fail_message("store gone");
    };
    a.apply_video_pause = [this](shell::Shell&, bool p) { calls.push_back(p ? "video_pause" : "video_resume"); };
    a.rebuild_menu = [this](shell::Shell&) { calls.push_back("rebuild"); };
    a.install_update = [this](shell::Shell&) { calls.push_back("install"); };
    // Runs the job at once on the caller's thread, so the calls are complete when the menu event
    // returns and need no waiting.
    a.spawn = [](std::function<void()> job) { job(); };
    return a;
  }
};

TEST_F(TrayShellTest, MenuActions) {
  struct Case {
    const char* id;
    bool hosts_fail;
    std::vector<std::string> calls;
    std::vector<std::string> errors;
  };
  // A failed attach logs its error and skips the rebuild, leaving the menu as it was. An unknown
  // id calls nothing, though its "Menu event" line is still logged.
  const Case cases[] = {
      {"quit", false, {"quit"}, {}},
      {"detach", false, {"stop_hosts", "rebuild"}, {}},
      {"attach", false, {"start_hosts", "rebuild"}, {}},
      {"attach", true, {"start_hosts"}, {"host attach error: spawn failed"}},
      {"new_universe", false, {"roll"}, {"roll_new_universe failed: store gone"}},
      {"install_update", false, {"install"}, {}},
      {"some_other_menu_item", false, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    ActionLog rec;
    if (c.hosts_fail) rec.hosts_result = fail_message("spawn failed");
    testing::LogCapture logs;
    on_tray_menu_event(*sh, c.id, rec.actions());
    EXPECT_EQ(rec.calls, c.calls);
    EXPECT_EQ(logs.messages(log::Level::Error, "TRAY"), c.errors);
    EXPECT_EQ(logs.messages(log::Level::Info, "TRAY").front(), std::string("Menu event: ") + c.id);
  }
}

TEST_F(TrayShellTest, PauseTogglesTwiceBackToTheStart) {
  ActionLog rec;
  on_tray_menu_event(*sh, "toggle_pause", rec.actions());
  EXPECT_TRUE((services::pause_reasons() & services::kPauseUser) != 0);
  EXPECT_EQ(stored("scene"), (json{{"userPaused", true}}));  // created when absent
  // The added seed shows that the toggle rewrites only userPaused and keeps the other keys of the
  // stored object.
  store("scene", json{{"seed", "abc"}, {"userPaused", true}});
  on_tray_menu_event(*sh, "toggle_pause", rec.actions());
  EXPECT_FALSE((services::pause_reasons() & services::kPauseUser) != 0);
  EXPECT_EQ(stored("scene"), (json{{"seed", "abc"}, {"userPaused", false}}));
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"video_pause", "rebuild", "video_resume", "rebuild"}));

  // A fullscreen reason still holding: the video stays paused.
  services::change_pause_reason(services::kPauseCovered | services::kPauseUser, true);
  rec.calls.clear();
  // The toggle clears kPauseUser, but kPauseCovered remains, so video_pause is expected here
  // instead of video_resume.
  toggle_user_pause_task(*sh, rec.actions());
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"video_pause", "rebuild"}));
}

TEST_F(TrayShellTest, SettingsWindowItemOpensTheExpandedWindow) {
  toggle_popup(*sh, ui, std::nullopt);  // the compact popup is showing
  // Starting from Compact makes the Expanded check below prove a change of mode.
  ASSERT_EQ(ui->mode.load(), LayoutMode::Compact);
  for (int i = 0; i < 2; ++i) {  // a second choice leaves it open
    ActionLog rec;
    on_tray_menu_event(*sh, "settings_window", rec.actions());
    // The window is opened through the shell itself, without any of the recorded collaborators.
    EXPECT_TRUE(rec.calls.empty());
    EXPECT_TRUE(*sh->window("settings")->is_visible());
    EXPECT_EQ(ui->mode.load(), LayoutMode::Expanded);
  }
}

}  // namespace
}  // namespace calyvane::tray
