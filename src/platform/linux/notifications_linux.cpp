#include <libnotify/notify.h>

#include <memory>
#include <mutex>

#include "platform/notifications.hpp"

namespace calyvane::platform {
namespace {

using ActionHandler = std::function<void(const std::string&)>;

void on_action_invoked(NotifyNotification*, char* action, gpointer data) {
  const auto* handler = static_cast<const ActionHandler*>(data);
  if (handler && *handler) (*handler)(action ? action : "");
}

// A notification with actions lives until the server reports it closed:
// the click arrives as a signal for that very object. It is released once
// libnotify is done with the closing signal.
void on_closed(NotifyNotification* n, gpointer) {
  g_idle_add(
      [](gpointer p) {
        g_object_unref(G_OBJECT(p));
        return gboolean(G_SOURCE_REMOVE);
      },
      n);
}

}  // namespace

std::expected<void, std::string> show_notification(const std::string& app_id, const std::string& title,
                                                   const std::string& body,
                                                   const std::vector<NotificationAction>& actions,
                                                   std::function<void(const std::string& action)> on_action) {
  static std::mutex mu;
  std::lock_guard lock(mu);
  // The server's signals (a click) are delivered in the main context that
  // was the calling thread's default when libnotify first reached the bus:
  // from the shell's worker threads, which have none of their own, that is
  // the global one the desktop shell's main loop runs.
  if (!notify_is_initted() && !notify_init(app_id.c_str()))
    return std::unexpected(std::string("notifications unavailable"));
  NotifyNotification* n = notify_notification_new(title.c_str(), body.c_str(), nullptr);
  if (!n) return std::unexpected(std::string("notification could not be created"));
  notify_notification_set_timeout(n, NOTIFY_EXPIRES_DEFAULT);
  const bool with_actions = !actions.empty() && on_action;
  if (with_actions) {
    auto* handler = new ActionHandler(std::move(on_action));
    g_object_set_data_full(G_OBJECT(n), "calyvane-action-handler", handler,
                           [](gpointer p) { delete static_cast<ActionHandler*>(p); });
    for (const auto& a : actions)
      notify_notification_add_action(n, a.id.c_str(), a.label.c_str(), on_action_invoked, handler, nullptr);
  }
  GError* error = nullptr;
  bool shown = notify_notification_show(n, &error);
  std::string message = error ? error->message : "notification not shown";
  if (error) g_error_free(error);
  if (shown && with_actions) {
    g_signal_connect(n, "closed", G_CALLBACK(on_closed), nullptr);
    return {};
  }
  g_object_unref(G_OBJECT(n));
  if (!shown) return std::unexpected(message);
  return {};
}

}  // namespace calyvane::platform
