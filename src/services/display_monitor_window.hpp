#pragma once
// The Windows half of the display monitor: an ordinary hidden top-level
// window (message-only windows miss the broadcasts it needs), registered for
// the console display's power setting and for this session's changes, whose
// procedure turns messages into display events. The window's thread runs
// its message loop (GetMessageW) and destroys it at the end.
#include <cstdint>

#include "platform/win_window_tree.hpp"

namespace calyvane::services {

inline constexpr std::string_view kDisplayMonitorClass = "CalyvaneDisplayMonitor";
inline constexpr std::string_view kDisplayMonitorTitle = "Calyvane Display Monitor";

// GUID_CONSOLE_DISPLAY_STATE {6FE69556-704A-47A0-8F24-C28D936FDA47}, as bytes
// in memory order.
inline constexpr std::uint8_t kGuidConsoleDisplayState[16] = {0x56, 0x95, 0xE6, 0x6F, 0x4A, 0x70, 0xA0, 0x47,
                                                              0x8F, 0x24, 0xC2, 0x8D, 0x93, 0x6F, 0xDA, 0x47};

// POWERBROADCAST_SETTING as the message's lparam points at it.
struct PowerBroadcastSetting {
  std::uint8_t power_setting[16];
  std::uint32_t data_length;
  std::uint8_t data[1];
};

// The notifications the window registers for.
class DisplayNotifications {
 public:
  virtual ~DisplayNotifications() = default;
  // RegisterPowerSettingNotification(window, GUID_CONSOLE_DISPLAY_STATE, DEVICE_NOTIFY_WINDOW_HANDLE).
  virtual bool register_console_display(win::Hwnd window) = 0;
  // WTSRegisterSessionNotification(window, NOTIFY_FOR_THIS_SESSION) and its undoing.
  virtual bool register_session(win::Hwnd window) = 0;
  virtual void unregister_session(win::Hwnd window) = 0;
};

// Steps 1 to 5 of the window thread: the class, the window and the two
// registrations, each failure logged. Answers the window, 0 when the class
// or the window could not be made (the thread then ends).
win::Hwnd create_display_monitor_window(win::WindowTree& tree, DisplayNotifications& notifications);

}  // namespace calyvane::services
