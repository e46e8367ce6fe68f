#pragma once
// Desktop notifications (the toasts of the updater). Linux: libnotify; with
// no notification server the call fails and the caller logs it.
#include <expected>
#include <string>

namespace calyvane::platform {

std::expected<void, std::string> show_notification(const std::string& app_id, const std::string& title,
                                                   const std::string& body);

}  // namespace calyvane::platform
