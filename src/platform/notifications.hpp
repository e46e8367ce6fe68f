#pragma once
// Desktop notifications (the updater's toasts). Linux: libnotify; with no
// notification server the call fails and the caller logs it.
#include <expected>
#include <functional>
#include <string>
#include <vector>

namespace calyvane::platform {

// A choice offered on a notification: "default" is a click on the
// notification itself, any other id is a button labelled `label`.
struct NotificationAction {
  std::string id;
  std::string label;
};

// Shows one notification. When `actions` are given, `on_action` receives
// the id of the one the user picks; it runs on the process's main loop
// (the desktop shell's), so a process without one never hears of a click.
std::expected<void, std::string> show_notification(const std::string& app_id, const std::string& title,
                                                   const std::string& body,
                                                   const std::vector<NotificationAction>& actions = {},
                                                   std::function<void(const std::string& action)> on_action = {});

}  // namespace calyvane::platform
