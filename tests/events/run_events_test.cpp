// The run-event handler behind a headless shell, with its collaborators
// recorded.
#include "events/run_events.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "platform/headless/headless_shell.hpp"
#include "support/log_capture.hpp"
#include "ui/settings_window_state.hpp"

namespace calyvane {
namespace {

using namespace std::chrono_literals;

// Runs the handler from make_run_event_handler in a headless shell. Each counting hook only adds
// to a counter, so the tests can assert saves, focus-loss work and pauses without doing them. The
// shell's state holds the same ui object as the fixture, so a flag set by a test is the one the
// handler sees.
class RunEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RunEventHooks hooks;
    hooks.mark_clean_shutdown = [this] { ++clean_marks; };
    hooks.save_bounds = [this](shell::Shell&) { ++bounds_saves; };
    hooks.hide_popup_after_focus_loss = [this](shell::Shell&) { ++focus_loss_threads; };
    // A fixed clock makes deadlines exact: one second after 50'000 is the 51'000 expected further
    // down.
    hooks.now_ms = [] { return std::uint64_t{50'000}; };
    hooks.exit_pause = [this] { ++exit_pauses; };
    shell::ShellBuilder b;
    b.on_run_event(make_run_event_handler(hooks));
    // The windows are created by the setup callback, so they are there before a test raises its
    // first event.
    b.setup([this](shell::Shell& s) -> Result<void> {
      s.state().manage(ui);
      for (const char* label : {"settings", "main", "other"}) {
        shell::WindowOptions o;
        o.label = label;
        o.visible = true;
        if (auto w = s.create_window(o); !w) return fail(w.error());
      }
      return {};
    });
    sh = std::make_unique<shell::HeadlessShell>(std::move(b), shell::HeadlessOptions{{1, 1}});
    ASSERT_TRUE(sh->start());
  }

  bool visible(const char* label) { return sh->window(label) && *sh->window(label)->is_visible(); }

  std::shared_ptr<SettingsWindowUiState> ui = std::make_shared<SettingsWindowUiState>();
  std::atomic<int> clean_marks{0}, bounds_saves{0}, focus_loss_threads{0}, exit_pauses{0};
  // Declared last and so destroyed first: the hooks capture this and count into the members above.
  std::unique_ptr<shell::HeadlessShell> sh;
};

// A request that carries a code goes through: the clean shutdown is marked once, the pause is
// taken once and exiting is set. The log order shows the request handled before the final Exit
// event.
TEST_F(RunEventsTest, ExitWithCodeRecordsACleanShutdownAndEnds) {
  testing::LogCapture logs;
  auto went = sh->raise_exit_requested(0);
  ASSERT_TRUE(went);
  EXPECT_TRUE(*went);
  EXPECT_EQ(clean_marks, 1);
  EXPECT_EQ(exit_pauses, 1);
  EXPECT_TRUE(ui->exiting);
  EXPECT_EQ(logs.messages(log::Level::Info, "EVENTS"),
            (std::vector<std::string>{"ExitRequested event: code=Some(0)", "RunEvent::Exit - финальный cleanup",
                                      "Cleanup complete, exiting"}));
  EXPECT_EQ(sh->wait_for_exit(2s), 0);
}

// Without a code the request is refused and must leave no sign of an exit, since the app keeps
// running: no clean-shutdown mark, and exiting stays false.
TEST_F(RunEventsTest, AutomaticExitWithoutCodeIsRefused) {
  testing::LogCapture logs;
  auto went = sh->raise_exit_requested(std::nullopt);
  ASSERT_TRUE(went);
  EXPECT_FALSE(*went);
  EXPECT_EQ(clean_marks, 0);
  EXPECT_FALSE(ui->exiting);
  EXPECT_EQ(logs.messages(log::Level::Info, "EVENTS"),
            (std::vector<std::string>{"ExitRequested event: code=None", "Preventing auto-exit, app runs in tray"}));
}

struct CloseCase {
  const char* label;
  bool cancelled;
  int bounds_saves;
};

// A cancelled close leaves the window in place but hidden; the window named other is not cancelled
// and is gone afterwards. Only the close of settings saves the bounds.
TEST_F(RunEventsTest, CloseRequestsHideThePopupAndTheMainWindow) {
  for (const auto& c : {CloseCase{"settings", true, 1}, CloseCase{"main", true, 0}, CloseCase{"other", false, 0}}) {
    SCOPED_TRACE(c.label);
    bounds_saves = 0;
    testing::LogCapture logs;
    auto cancelled = sh->raise_window_event(c.label, shell::CloseRequested{});
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(*cancelled, c.cancelled);
    EXPECT_EQ(bounds_saves, c.bounds_saves);
    EXPECT_EQ(logs.messages(log::Level::Info, "EVENTS").front(), std::string("Window ") + c.label + " close requested");
    if (c.cancelled) {
      ASSERT_TRUE(sh->window(c.label));
      EXPECT_FALSE(visible(c.label));
    } else {
      EXPECT_FALSE(sh->window(c.label));
    }
  }
}

// A move or resize of settings sets hide_guard_until_ms one second past the fixed clock. With
// programmatic_resize set, or for main, the value stays at the 0 written before each case.
TEST_F(RunEventsTest, UserMovesAndResizesOfThePopupScheduleABoundsSave) {
  struct Case {
    const char* label;
    bool programmatic;
    shell::WindowEventKind kind;
    std::uint64_t due;
  };
  const Case cases[] = {
      {"settings", false, shell::Moved{{10, 10}}, 51'000},
      {"settings", false, shell::Resized{{800, 600}}, 51'000},
      {"settings", true, shell::Moved{{10, 10}}, 0},
      {"main", false, shell::Resized{{800, 600}}, 0},
  };
  for (const auto& c : cases) {
    ui->hide_guard_until_ms = 0;
    ui->programmatic_resize = c.programmatic;
    ASSERT_TRUE(sh->raise_window_event(c.label, c.kind));
    EXPECT_EQ(ui->hide_guard_until_ms.load(), c.due) << c.label << " programmatic=" << c.programmatic;
  }
}

// The count reaches 1 on the first loss and must stay there: gaining focus, a loss by main and a
// loss by settings in Expanded mode add nothing.
TEST_F(RunEventsTest, FocusLossHidesOnlyTheCompactPopup) {
  ASSERT_TRUE(sh->raise_window_event("settings", shell::Focused{false}));
  EXPECT_EQ(focus_loss_threads, 1);
  ASSERT_TRUE(sh->raise_window_event("settings", shell::Focused{true}));
  ASSERT_TRUE(sh->raise_window_event("main", shell::Focused{false}));
  ui->mode = LayoutMode::Expanded;
  ASSERT_TRUE(sh->raise_window_event("settings", shell::Focused{false}));
  EXPECT_EQ(focus_loss_threads, 1);
}

}  // namespace
}  // namespace calyvane
