#pragma once
// The one handler of the shell's run events: exit requests (a clean shutdown
// is recorded when the application asks to exit with a code; the automatic
// exit when the last window closes is refused, the application lives in the
// tray), the final exit, and the window events of the settings popup and the
// hidden main window.
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/shell/run_events.hpp"

namespace calyvane {

class SetupServices;

struct RunEventHooks {
  // Records the clean shutdown in the session record.
  std::function<void()> mark_clean_shutdown;
  // Saves the popup's bounds before it hides.
  std::function<void(shell::Shell&)> save_bounds;
  // Starts the thread that hides the compact popup after it lost the focus.
  std::function<void(shell::Shell&)> hide_popup_after_focus_loss;
  // The settings window's own handling of its events (the popup's size).
  std::function<void(shell::Shell&, const shell::WindowEventKind&)> settings_window_event;
  // Milliseconds since the Unix epoch.
  std::function<std::uint64_t()> now_ms;
  // The pause of the final exit (300 ms).
  std::function<void()> exit_pause;
};

RunEventHooks default_run_event_hooks();

void handle_run_event(shell::Shell& shell, const shell::RunEvent& event, shell::RunEventControl& control,
                      const RunEventHooks& hooks);

// The handler to give the shell builder.
shell::RunEventHandler make_run_event_handler(RunEventHooks hooks = default_run_event_hooks());

}  // namespace calyvane
