#include "startup/setup_services.hpp"

#include "commands/app_update.hpp"
#include "logging/log.hpp"

namespace calyvane {

namespace {
constexpr std::string_view kTarget = "SETUP";
constexpr std::string_view kSettingsLabel = "settings";
}  // namespace

void SetupServices::called(std::string_view name) {
  log::debugf(kTarget, "{}: not built yet, nothing done", name);
}

std::optional<shell::LogicalSize> SetupServices::load_popup_bounds() {
  called("load_popup_bounds");
  return std::nullopt;
}

Result<std::shared_ptr<shell::ShellWindow>> SetupServices::create_settings_window(shell::Shell& shell,
                                                                                   shell::LogicalSize size) {
  called("create_settings_window");
  shell::WindowOptions spec;
  spec.label = std::string(kSettingsLabel);
  spec.page = "/settings2.html";
  spec.title = "Calyvane";
  spec.size = size;
  spec.visible = false;
  spec.skip_taskbar = true;
  return shell.create_window(spec);
}

void SetupServices::log_window_dpi(std::string_view, shell::ShellWindow*) { called("log_window_dpi"); }

bool SetupServices::restore_wallpapers_from_settings() {
  called("restore_wallpapers_from_settings");
  return false;
}
bool SetupServices::partial_restore_pending() {
  called("partial_restore_pending");
  return false;
}

void SetupServices::apply_ytdlp_cookies(const VideoSettings&) { called("apply_ytdlp_cookies"); }
void SetupServices::init_video_state(shell::Shell&, const std::filesystem::path&, const EmbeddedBinaries*) {
  called("init_video_state");
}
void SetupServices::init_local_videos_state(shell::Shell&, const std::filesystem::path&, const EmbeddedBinaries*) {
  called("init_local_videos_state");
}
void SetupServices::start_folder_watcher(shell::Shell&) { called("start_folder_watcher"); }
void SetupServices::init_mpv_state(shell::Shell&) { called("init_mpv_state"); }
void SetupServices::init_youtube_state(shell::Shell&, const std::optional<std::filesystem::path>&) {
  called("init_youtube_state");
}
void SetupServices::init_system_state(shell::Shell&) { called("init_system_state"); }
void SetupServices::init_cleanup_coordinator(shell::Shell&) { called("init_cleanup_coordinator"); }
void SetupServices::init_catalog_state(shell::Shell&) { called("init_catalog_state"); }
void SetupServices::set_user_pause() { called("set_user_pause"); }

bool SetupServices::host_mode_active() {
  called("host_mode_active");
  return false;
}
Result<shell::Menu> SetupServices::build_tray_menu(shell::Shell&, bool, bool) {
  called("build_tray_menu");
  return shell::Menu{};
}
std::string SetupServices::tray_tooltip_text(bool paused) {
  called("tray_tooltip_text");
  return paused ? "Calyvane (paused)" : "Calyvane";
}
void SetupServices::on_tray_icon_event(shell::Shell&, const shell::TrayIconEvent&) { called("on_tray_icon_event"); }
void SetupServices::on_tray_menu_event(shell::Shell&, const std::string&) { called("on_tray_menu_event"); }
bool SetupServices::read_cover_pauses() {
  called("read_cover_pauses");
  return false;
}
void SetupServices::update_tray_tooltip(shell::Shell&, bool) { called("update_tray_tooltip"); }
void SetupServices::rebuild_tray_menu(shell::Shell&) { called("rebuild_tray_menu"); }

void SetupServices::lift_freeze_frame() { called("lift_freeze_frame"); }
Result<void> SetupServices::save_monitor_wallpapers() {
  called("save_monitor_wallpapers");
  return {};
}
void SetupServices::restore_startup_video(shell::Shell&) { called("restore_startup_video"); }
void SetupServices::start_fullscreen_monitor(shell::Shell&) { called("start_fullscreen_monitor"); }
bool SetupServices::find_progman_workerw() {
  called("find_progman_workerw");
  return false;
}
Result<void> SetupServices::start_hosts(shell::Shell&) {
  called("start_hosts");
  return {};
}
bool SetupServices::reconcile_hosts(shell::Shell&) {
  called("reconcile_hosts");
  return false;
}
void SetupServices::emit_host_failed(shell::Shell&, bool) { called("emit_host_failed"); }

void SetupServices::start_display_monitor(shell::Shell&) { called("start_display_monitor"); }
void SetupServices::start_space_rotation(shell::Shell&) { called("start_space_rotation"); }
void SetupServices::start_ytdlp_update_loop(shell::Shell&) { called("start_ytdlp_update_loop"); }
void SetupServices::start_update_check_loop(shell::Shell& shell) {
  commands::start_update_checks(shell);
}

void SetupServices::open_compact(shell::Shell& shell) {
  called("open_compact");
  if (auto w = shell.window(kSettingsLabel)) {
    (void)w->show();
    (void)w->set_focus();
  }
}

void SetupServices::on_second_instance(shell::Shell& shell) {
  called("on_second_instance");
  log::info("APP", "Second launch: showing the settings window");
  open_compact(shell);
}

}  // namespace calyvane
