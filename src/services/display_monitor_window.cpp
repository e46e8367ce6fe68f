/*
 * Creates the hidden window whose procedure feeds desktop messages into the display monitor. For
 * each message the procedure extracts a power-setting payload if there is one, lets
 * display_event_for_message decide, and dispatches the resulting event. Dispatching only queues
 * it, so the window's thread does not wait for the wallpaper to be repositioned.
 */
#include "services/display_monitor_window.hpp"

#include <cstring>

#include <fmt/format.h>

#include "logging/log.hpp"
#include "services/display_monitor.hpp"

namespace calyvane::services {

namespace {

constexpr std::string_view kDisplayMonitorWindowLog = kDisplayTarget;

std::optional<PowerSetting> power_setting_of(std::uintptr_t wparam, std::intptr_t lparam) {
  if (wparam != kPbtPowerSettingChange || lparam == 0) return std::nullopt;
  const auto* s = reinterpret_cast<const PowerBroadcastSetting*>(lparam);
  PowerSetting out;
  out.console_display_state = std::memcmp(s->power_setting, kGuidConsoleDisplayState, 16) == 0;
  // With a data length of zero the byte stays unset, and the translation then produces no power
  // event.
  if (s->data_length != 0) out.first_byte = s->data[0];
  return out;
}

}  // namespace

win::Hwnd create_display_monitor_window(win::WindowTree& tree, DisplayNotifications& notifications) {
  log::info(kDisplayMonitorWindowLog, "Initializing display monitor service");
  // The procedure keeps this pointer and uses it on destruction, so `notifications` must outlive
  // the window.
  auto* notes = &notifications;
  auto proc = [notes](win::Hwnd window, std::uint32_t msg, std::uintptr_t wparam,
                      std::intptr_t lparam) -> std::optional<std::intptr_t> {
    if (msg == win::kWmDestroy) {
      log::debug(kDisplayMonitorWindowLog, "Message window destroyed");
      notes->unregister_session(window);
      return 0;
    }
    const auto answer = display_event_for_message(msg, wparam, power_setting_of(wparam, lparam));
    if (answer.event) dispatch_display_event(*answer.event);
    // No value hands the message on to the default procedure, while a value is the procedure's own
    // result.
    if (!answer.handled) return std::nullopt;
    return answer.result;
  };
  if (!tree.register_window_class(kDisplayMonitorClass, proc)) {
    log::warn(kDisplayMonitorWindowLog, "Failed to register window class");
    return 0;
  }
  win::WindowCreate create;
  create.class_name = std::string(kDisplayMonitorClass);
  create.title = std::string(kDisplayMonitorTitle);
  const win::Hwnd window = tree.create_window(create);
  if (!window) {
    log::warn(kDisplayMonitorWindowLog, "Failed to create display monitor window");
    return 0;
  }
  log::infof(kDisplayMonitorWindowLog, "Display monitor window created: HWND({:#x})", window);
  // A failed registration costs only its own kind of notice; the window stays usable for display
  // changes, so it is still returned.
  if (!notifications.register_console_display(window)) log::warn(kDisplayMonitorWindowLog, "RegisterPowerSettingNotification failed");
  if (!notifications.register_session(window)) log::warn(kDisplayMonitorWindowLog, "WTSRegisterSessionNotification failed");
  return window;
}

}  // namespace calyvane::services
