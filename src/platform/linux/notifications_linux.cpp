#include <libnotify/notify.h>

#include <mutex>

#include "platform/notifications.hpp"

namespace calyvane::platform {

std::expected<void, std::string> show_notification(const std::string& app_id, const std::string& title,
                                                   const std::string& body) {
  static std::mutex mu;
  std::lock_guard lock(mu);
  if (!notify_is_initted() && !notify_init(app_id.c_str()))
    return std::unexpected(std::string("notifications unavailable"));
  NotifyNotification* n = notify_notification_new(title.c_str(), body.c_str(), nullptr);
  if (!n) return std::unexpected(std::string("notification could not be created"));
  notify_notification_set_timeout(n, NOTIFY_EXPIRES_DEFAULT);
  GError* error = nullptr;
  bool shown = notify_notification_show(n, &error);
  std::string message = error ? error->message : "notification not shown";
  if (error) g_error_free(error);
  g_object_unref(G_OBJECT(n));
  if (!shown) return std::unexpected(message);
  return {};
}

}  // namespace calyvane::platform
