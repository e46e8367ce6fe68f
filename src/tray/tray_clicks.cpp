/*
 * Tells single from double clicks on the tray icon and opens, focuses or hides the settings popup.
 * A left button release starts a delayed job, while a double click acts at once and cancels that
 * job by raising a shared generation counter. Time, delay and both click actions come in as hooks,
 * which application_click_hooks fills for the running program.
 */
#include "tray/tray_clicks.hpp"

#include <thread>

#include "logging/log.hpp"
#include "tray/tray_menu.hpp"
#include "ui/bounds_manager.hpp"
#include "ui/layout_mode.hpp"
#include "ui/settings_window.hpp"

namespace calyvane::tray {

void toggle_popup(shell::Shell& shell, const std::shared_ptr<SettingsWindowUiState>& ui,
                  const std::optional<ui::AnchorPoint>& anchor) {
  auto window = shell.window(kSettingsWindowLabel);
  if (!window) {
    ui::open_compact(shell, ui, anchor);
    return;
  }
  auto visible = window->is_visible();
  // A failed visibility query is treated as hidden, so the click opens the popup.
  if (!visible || !*visible) {
    ui::open_compact(shell, ui, anchor);
    return;
  }
  if (ui->mode.load() == LayoutMode::Expanded) {
    (void)window->set_focus();
    return;
  }
  // The bounds are saved while the window is still visible.
  ui::save_bounds(shell, *ui);
  (void)window->hide();
}

void TrayClicks::on_event(const shell::TrayIconEvent& e) {
  using Kind = shell::TrayIconEvent::Kind;
  using Button = shell::TrayIconEvent::Button;
  const auto now = hooks_.now_ms();
  if (e.kind == Kind::Click && e.button == Button::Left && e.state == shell::TrayIconEvent::ButtonState::Up) {
    const auto last = counters_->last_double_click_ms.load();
    // If the clock was set back, the difference counts as 0 and the release is ignored as an echo.
    if ((now > last ? now - last : 0) < kDoubleClickEchoMs) {
      log::info(kLogTarget, "Click Up ignored (too close to double click)");
      return;
    }
    // With the counter at 4 this click gets id 5. A double click or another release within the
    // delay makes it 6, and the job for 5 then does nothing.
    const auto id = counters_->generation.fetch_add(1) + 1;
    log::infof(kLogTarget, "Click Up - starting timer (id={})", id);
    const ui::AnchorPoint anchor{static_cast<double>(e.position.x), static_cast<double>(e.position.y)};
    // The job captures copies instead of this, so it does not touch the TrayClicks object when it
    // runs later.
    hooks_.after(kSingleClickDelay, [counters = counters_, single = hooks_.single_click, id, anchor] {
      const auto current = counters->generation.load();
      if (current == id) {
        log::infof(kLogTarget, "Single click confirmed (id={}), opening compact/toggle", id);
        single(anchor);
      } else {
        log::infof(kLogTarget, "Click cancelled (id={} != {})", id, current);
      }
    });
    return;
  }
  if (e.kind == Kind::DoubleClick && e.button == Button::Left) {
    counters_->last_double_click_ms.store(now);
    const auto id = counters_->generation.fetch_add(1) + 1;
    log::infof(kLogTarget, "Double click - opening expanded (new id={})", id);
    hooks_.double_click();
  }
}

TrayClicks::Hooks application_click_hooks(shell::Shell& shell, std::shared_ptr<SettingsWindowUiState> ui) {
  TrayClicks::Hooks hooks;
  hooks.now_ms = ui::system_unix_ms;
  hooks.after = [](std::chrono::milliseconds delay, std::function<void()> job) {
    // The sleep belongs to the spawned job, so the click handler does not wait for it.
    ui::spawn_detached("tray click", [delay, job = std::move(job)] {
      std::this_thread::sleep_for(delay);
      job();
    });
  };
  hooks.single_click = [&shell, ui](std::optional<ui::AnchorPoint> anchor) { toggle_popup(shell, ui, anchor); };
  hooks.double_click = [&shell, ui] { ui::open_expanded(shell, ui); };
  return hooks;
}

}  // namespace calyvane::tray
