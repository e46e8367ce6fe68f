/*
 * Dispatches the shell's run events to one handler per kind, with side effects going through
 * RunEventHooks so that they can be replaced. Window handling depends on the window's label and on
 * the shared SettingsWindowUiState, which may be absent. Hooks are tested before use except
 * `now_ms`, which must be set once that state exists.
 */
#include "events/run_events.hpp"

#include <chrono>
#include <cstdio>
#include <thread>

#include <fmt/format.h>

#include "logging/log.hpp"
#include "platform/shell/shell.hpp"
#include "settings/session_record.hpp"
#include "ui/bounds_manager.hpp"
#include "ui/settings_window_state.hpp"

namespace calyvane {

namespace {

constexpr std::string_view kRunEventsLog = "EVENTS";
// A drag on the frame may take the focus: no hide for this long after it.
constexpr std::uint64_t kUserMoveGuardMs = 1000;

std::string debug_code(const std::optional<int>& code) {
  return code ? fmt::format("Some({})", *code) : std::string("None");
}

void on_exit_requested(const shell::ExitRequested& e, shell::RunEventControl& control, const RunEventHooks& hooks) {
  log::infof(kRunEventsLog, "ExitRequested event: code={}", debug_code(e.code));
  // Tests for the presence of a code, not its value, so an exit requested with code 0 goes through
  // too.
  if (e.code) {
    if (hooks.mark_clean_shutdown) hooks.mark_clean_shutdown();
    return;
  }
  log::info(kRunEventsLog, "Preventing auto-exit, app runs in tray");
  control.prevent_default();
}

void on_exit(shell::Shell& shell, const RunEventHooks& hooks) {
  log::info(kRunEventsLog, "RunEvent::Exit - финальный cleanup");
  std::fflush(stdout);
  // Set before the pause, so that code polling the flag has that time to notice it.
  if (auto ui = shell.state().try_get<SettingsWindowUiState>()) ui->exiting.store(true);
  if (hooks.exit_pause) hooks.exit_pause();
  log::info(kRunEventsLog, "Cleanup complete, exiting");
  std::fflush(stdout);
}

void on_window_event(shell::Shell& shell, const shell::WindowEvent& e, shell::RunEventControl& control,
                     const RunEventHooks& hooks) {
  auto ui = shell.state().try_get<SettingsWindowUiState>();
  const bool settings = e.label == "settings";
  // Runs ahead of the branches below, so it sees every event kind of the settings window,
  // including resizes made by the program.
  if (settings && hooks.settings_window_event) hooks.settings_window_event(shell, e.kind);
  if (std::holds_alternative<shell::Resized>(e.kind) || std::holds_alternative<shell::Moved>(e.kind)) {
    // Only moves and resizes outside a programmatic one extend the guard. An event at 5000 ms sets
    // it to 6000, and each later one pushes it further.
    if (settings && ui && !ui->programmatic_resize.load()) {
      ui->hide_guard_until_ms.store(hooks.now_ms() + kUserMoveGuardMs);
    }
    return;
  }
  if (std::holds_alternative<shell::CloseRequested>(e.kind)) {
    log::infof(kRunEventsLog, "Window {} close requested", e.label);
    if (settings) {
      // The close is refused and the window hidden instead, so it can be shown again. Bounds are
      // saved while it is still visible. Windows with other labels close as usual.
      control.prevent_default();
      if (hooks.save_bounds) hooks.save_bounds(shell);
      if (auto w = shell.window(e.label)) (void)w->hide();
    } else if (e.label == "main") {
      control.prevent_default();
      if (auto w = shell.window(e.label)) (void)w->hide();
    }
    return;
  }
  if (const auto* f = std::get_if<shell::Focused>(&e.kind)) {
    // An expanded settings window stays open when it loses the focus; gaining the focus does
    // nothing here.
    if (settings && !f->focused && ui && ui->mode.load() != LayoutMode::Expanded) {
      if (hooks.hide_popup_after_focus_loss) hooks.hide_popup_after_focus_loss(shell);
    }
  }
}

}  // namespace

RunEventHooks default_run_event_hooks() {
  RunEventHooks hooks;
  hooks.mark_clean_shutdown = [] {
    // A failure is only logged and does not hold up the exit.
    if (auto r = mark_clean_shutdown(unix_time_ms()); !r) {
      log::errorf(kRunEventsLog, "failed to mark clean shutdown: {}", r.error().text());
    }
  };
  hooks.save_bounds = [](shell::Shell& shell) {
    // The state is looked up at each call, not when the hooks are built, so the hook does nothing
    // while there is none.
    if (auto ui = shell.state().try_get<SettingsWindowUiState>()) ui::save_bounds(shell, *ui);
  };
  hooks.hide_popup_after_focus_loss = [](shell::Shell& shell) {
    if (auto ui = shell.state().try_get<SettingsWindowUiState>()) ui::start_focus_loss_thread(shell, ui);
  };
  hooks.settings_window_event = [](shell::Shell& shell, const shell::WindowEventKind& kind) {
    if (auto ui = shell.state().try_get<SettingsWindowUiState>()) ui::on_settings_window_event(shell, *ui, kind);
  };
  hooks.now_ms = unix_time_ms;
  hooks.exit_pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); };
  return hooks;
}

void handle_run_event(shell::Shell& shell, const shell::RunEvent& event, shell::RunEventControl& control,
                      const RunEventHooks& hooks) {
  if (const auto* e = std::get_if<shell::ExitRequested>(&event)) {
    on_exit_requested(*e, control, hooks);
  } else if (std::holds_alternative<shell::Exit>(event)) {
    on_exit(shell, hooks);
  } else if (const auto* w = std::get_if<shell::WindowEvent>(&event)) {
    on_window_event(shell, *w, control, hooks);
  }
}

shell::RunEventHandler make_run_event_handler(RunEventHooks hooks) {
  // The closure owns its hooks, so the handler can outlive the caller's copy.
  return [hooks = std::move(hooks)](shell::Shell& shell, const shell::RunEvent& event,
                                    shell::RunEventControl& control) { handle_run_event(shell, event, control, hooks); };
}

}  // namespace calyvane
