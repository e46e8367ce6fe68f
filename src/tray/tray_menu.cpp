/*
 * Builds the tray's menu and tooltip from the application's state and pushes them to the shell.
 * Plain functions turn given values into items and text; thin wrappers gather the language, the
 * pending update and the flags for them, so a rebuild reads these afresh. The host probe, the
 * fullscreen flag, the menu handle and the settings window flag are process-wide, held in atomics
 * or behind a mutex. A rebuild sets menu and tooltip together and takes the fullscreen state that
 * the last tooltip update stored.
 */
#include "tray/tray_menu.hpp"

#include <array>
#include <mutex>

#include "logging/log.hpp"
#include "manifest/app_manifest.hpp"
#include "services/app_update/app_update.hpp"
#include "services/pause_reasons.hpp"
#include "settings/store_helpers.hpp"

namespace calyvane::tray {

namespace {

using Texts = std::array<std::string_view, 3>;

// Entries are indexed by language number: Russian, English, Chinese. A new text needs all three in
// this order, since a missing one would compile and show as an empty label.
constexpr Texts kInstallUpdate{"Установить обновление {}", "Install update {}", "安装更新 {}"};
constexpr Texts kSettings{"Настройки...", "Settings...", "设置..."};
constexpr Texts kSettingsWindow{"Окно настроек", "Settings window", "设置窗口"};
constexpr Texts kPause{"Пауза", "Pause", "暂停"};
constexpr Texts kResume{"Возобновить", "Resume", "恢复"};
constexpr Texts kNewUniverse{"Новая вселенная", "New universe", "新宇宙"};
constexpr Texts kAttach{"Прикрепить к рабочему столу", "Attach to desktop", "附加到桌面"};
constexpr Texts kDetach{"Открепить от рабочего стола", "Detach from desktop", "从桌面分离"};
constexpr Texts kQuit{"Выход", "Quit", "退出"};
constexpr Texts kTooltip{"Calyvane v{} — живые обои", "Calyvane v{} — live wallpapers", "Calyvane v{} — 动态壁纸"};
constexpr Texts kTooltipPaused{"Calyvane — пауза (полноэкранное приложение)", "Calyvane — paused (fullscreen app)",
                               "Calyvane — 已暂停（全屏应用）"};

// A language outside 0 to 2, such as -1 or 3, falls back to entry 0, so the array is never read
// out of bounds.
std::string_view pick(const Texts& texts, int language) {
  return texts[language >= 0 && language <= 2 ? static_cast<std::size_t>(language) : 0];
}

// Every "{}" replaced by `value` (the value is never read as a pattern).
std::string fill(std::string_view pattern, std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < pattern.size();) {
    // On the last character compare sees a substring of one character, which cannot equal the
    // two-character mark, so no bounds check is needed. "Install update {}" with "1.2.0" gives
    // "Install update 1.2.0".
    if (pattern.compare(i, 2, "{}") == 0) {
      out += value;
      i += 2;
    } else {
      out += pattern[i++];
    }
  }
  return out;
}

}  // namespace

shell::Menu tray_menu_model(const TrayMenuState& s) {
  using shell::MenuItem;
  shell::Menu menu;
  // The separator is added together with the update item, so the menu does not open with a stray
  // line when no version is pending.
  if (s.pending_version) {
    menu.items.push_back(MenuItem::normal("install_update", fill(pick(kInstallUpdate, s.language), *s.pending_version)));
    menu.items.push_back(MenuItem::separator());
  }
  menu.items.push_back(MenuItem::normal("settings", std::string(pick(kSettings, s.language))));
  if (s.settings_window_item) {
    menu.items.push_back(MenuItem::normal("settings_window", std::string(pick(kSettingsWindow, s.language))));
  }
  // The label names what a click will do, not the current state, while the id stays the same for
  // both labels.
  menu.items.push_back(
      MenuItem::normal("toggle_pause", std::string(pick(s.user_paused ? kResume : kPause, s.language))));
  menu.items.push_back(MenuItem::normal("new_universe", std::string(pick(kNewUniverse, s.language))));
  menu.items.push_back(MenuItem::separator());
  // Unlike the pause item, the id changes along with the label, so a click carries the direction
  // the user was shown.
  if (s.host_active) {
    menu.items.push_back(MenuItem::normal("detach", std::string(pick(kDetach, s.language))));
  } else {
    menu.items.push_back(MenuItem::normal("attach", std::string(pick(kAttach, s.language))));
  }
  menu.items.push_back(MenuItem::separator());
  menu.items.push_back(MenuItem::normal("quit", std::string(pick(kQuit, s.language))));
  return menu;
}

std::string tray_tooltip(int language, bool paused_for_fullscreen, std::string_view version) {
  if (paused_for_fullscreen) return std::string(pick(kTooltipPaused, language));
  return fill(pick(kTooltip, language), version);
}

// Everything but an exact "en" or "zh-CN" gives 0: a store that does not open, an absent key, a
// value that is not a string, or a variant such as "zh".
int ui_language_index() {
  auto store = open_settings_store();
  if (!store) return 0;
  auto value = (*store)->get("ui_language");
  if (!value || !value->is_string()) return 0;
  const auto& text = value->get_ref<const std::string&>();
  if (text == "en") return 1;
  if (text == "zh-CN") return 2;
  return 0;
}

namespace {
std::atomic<bool> g_settings_window_item{false};
}  // namespace

void set_settings_window_item(bool on) { g_settings_window_item.store(on); }
bool settings_window_item() { return g_settings_window_item.load(); }

Result<shell::Menu> build_tray_menu(bool host_active, bool user_paused) {
  // The initialiser is positional and must follow the field order of TrayMenuState; swapping the
  // two neighbouring bools would still compile.
  return tray_menu_model({ui_language_index(), host_active, user_paused, app_update::process_update_state().pending.version(),
                          settings_window_item()});
}

std::string tray_tooltip_text(bool paused_for_fullscreen) {
  return tray_tooltip(ui_language_index(), paused_for_fullscreen, manifest::app_manifest().version);
}

std::atomic<bool>& tray_fullscreen_paused() {
  static std::atomic<bool> paused{false};
  return paused;
}

std::atomic<std::uintptr_t>& tray_menu_handle() {
  static std::atomic<std::uintptr_t> handle{0};
  return handle;
}

namespace {
std::mutex g_probe_mu;
std::function<bool()> g_host_probe;
}  // namespace

void set_host_mode_probe(std::function<bool()> probe) {
  std::lock_guard lock(g_probe_mu);
  g_host_probe = std::move(probe);
}

bool host_mode_active() {
  // The probe is copied under the lock and called after its release, so a slow probe does not
  // block the setter, and one that calls the setter cannot deadlock on this non-recursive mutex.
  // With no probe set the answer is false.
  std::function<bool()> probe;
  {
    std::lock_guard lock(g_probe_mu);
    probe = g_host_probe;
  }
  return probe && probe();
}

void rebuild_tray_menu(shell::Shell& shell) {
  auto tray = shell.tray(kTrayId);
  if (!tray) return;
  // Only the user's bit of the pause reasons counts here, so a pause for another reason alone
  // leaves the item at "Pause".
  auto menu = build_tray_menu(host_mode_active(), (services::pause_reasons() & services::kPauseUser) != 0);
  // A failure to build or set the menu is only logged, and the tooltip below is refreshed all the
  // same.
  if (!menu) {
    log::errorf(kLogTarget, "tray menu rebuild failed: {}", menu.error().text());
  } else if (auto set = tray->set_menu(std::move(*menu)); !set) {
    log::errorf(kLogTarget, "tray set_menu failed: {}", set.error().text());
  } else {
    // The handle is fetched on the main thread. The call blocks until that is done, which is what
    // makes capturing these locals by reference valid.
    std::optional<std::uintptr_t> handle;
    (void)shell.run_on_main_thread_blocking([&] { handle = tray->menu_native_handle(); });
    if (handle) tray_menu_handle().store(*handle);
  }
  (void)tray->set_tooltip(tray_tooltip_text(tray_fullscreen_paused().load()));
}

void update_tray_tooltip(shell::Shell& shell, bool paused_for_fullscreen) {
  // Stored before the tray is looked up, so the state is kept even without a tray and the next
  // rebuild shows it.
  tray_fullscreen_paused().store(paused_for_fullscreen);
  auto tray = shell.tray(kTrayId);
  if (!tray) return;
  (void)tray->set_tooltip(tray_tooltip_text(paused_for_fullscreen));
}

}  // namespace calyvane::tray
