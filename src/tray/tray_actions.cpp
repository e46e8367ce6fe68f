/*
 * Carries out the tray menu's commands through the functions in TrayActions. on_tray_menu_event
 * picks the action by item id and runs it directly, except the pause toggle, which goes to the
 * worker pool because it also writes the settings store. Attaching and detaching have two paths:
 * legacy mode moves the main window, otherwise the wallpaper hosts are started or stopped and the
 * menu is rebuilt after success.
 */
#include "tray/tray_actions.hpp"

#include "logging/log.hpp"
#include "services/mpv/mpv_state.hpp"
#include "services/pause_reasons.hpp"
#include "settings/store_helpers.hpp"
#include "tray/tray_clicks.hpp"
#include "tray/tray_menu.hpp"
#include "ui/settings_window.hpp"

namespace calyvane::tray {

namespace {

void attach(shell::Shell& shell, const TrayActions& a) {
  if (a.legacy_mode()) {
    if (auto r = a.attach_legacy(shell); !r) {
      log::errorf(kLogTarget, "Attach error: {}", r.error().text());
    } else {
      log::info(kLogTarget, "Wallpaper attached with style fix and clipping");
    }
    return;
  }
  // A failed start returns before the rebuild, so the menu keeps its current items.
  if (auto r = a.start_hosts(shell); !r) {
    log::errorf(kLogTarget, "host attach error: {}", r.error().text());
    return;
  }
  log::info(kLogTarget, "wallpaper-host attached (spawned)");
  a.rebuild_menu(shell);
}

void detach(shell::Shell& shell, const TrayActions& a) {
  if (a.legacy_mode()) {
    if (auto r = a.detach_legacy(shell); !r) {
      log::errorf(kLogTarget, "Detach error: {}", r.error().text());
    } else {
      log::info(kLogTarget, "Wallpaper detached successfully");
    }
    // The main window is shown and focused even when the detach failed.
    if (auto main = shell.window("main")) {
      (void)main->show();
      (void)main->set_focus();
    }
    return;
  }
  // The next video launch looks the desktop window up again.
  if (auto mpv = shell.state().try_get<mpv::MpvState>()) mpv->cached_embed_hwnd.store(0);
  if (auto r = a.stop_hosts(shell); !r) {
    log::errorf(kLogTarget, "host detach error: {}", r.error().text());
    return;
  }
  log::info(kLogTarget, "wallpaper-host detached (stopped)");
  a.rebuild_menu(shell);
}

}  // namespace

// An id that is not listed here is only logged.
void on_tray_menu_event(shell::Shell& shell, const std::string& id, const TrayActions& a) {
  log::infof(kLogTarget, "Menu event: {}", id);
  if (id == "quit") {
    a.quit(shell);
  } else if (id == "attach") {
    attach(shell, a);
  } else if (id == "detach") {
    detach(shell, a);
  } else if (id == "settings") {
    if (auto ui = shell.state().try_get<SettingsWindowUiState>()) toggle_popup(shell, ui, std::nullopt);
  } else if (id == "settings_window") {
    if (auto ui = shell.state().try_get<SettingsWindowUiState>()) ui::open_expanded(shell, ui);
  } else if (id == "new_universe") {
    if (auto r = a.roll_new_universe(shell); !r) log::errorf(kLogTarget, "roll_new_universe failed: {}", r.error().text());
  } else if (id == "toggle_pause") {
    // The task takes a copy of the actions, since the reference may be gone when it runs; the
    // shell must outlive it.
    a.spawn([&shell, a] { toggle_user_pause_task(shell, a); });
  } else if (id == "install_update") {
    a.install_update(shell);
  }
}

void toggle_user_pause_task(shell::Shell& shell, const TrayActions& a) {
  const bool paused = services::toggle_pause_reason(services::kPauseUser);
  // The video follows the whole set of reasons, not just the user's. If the user's pause is lifted
  // while another reason is still set, the mask is not 0 and the video stays paused.
  a.apply_video_pause(shell, services::pause_reasons() != 0);
  if (auto store = open_settings_store(); !store) {
    log::warn("WALLPAPER", "tray pause: settings store unavailable, space scene not notified");
  } else {
    auto saved = (*store)->update("scene", [paused](std::optional<nlohmann::json> current)
                                               -> Result<std::optional<nlohmann::json>> {
      // Starting from the stored object keeps the scene's other keys. An absent or non-object
      // value is replaced, giving {"userPaused": true} after a pause.
      nlohmann::json scene = current && current->is_object() ? *current : nlohmann::json::object();
      scene["userPaused"] = paused;
      return std::optional<nlohmann::json>(std::move(scene));
    });
    // A failed save does not undo the pause: the reason bit and the video keep their new state,
    // and the menu is still rebuilt.
    if (!saved) {
      log::warn("WALLPAPER", "tray pause: store save failed, space scene not notified",
                {{"error", saved.error().text()}});
    }
  }
  log::infof(kLogTarget, "Tray pause toggled: user_paused={}", paused);
  a.rebuild_menu(shell);
}

}  // namespace calyvane::tray
