/*
 * Hands an event to the matching native listeners, then to the page sink. The lock guards the
 * listener map and the id counter, and is released before a listener or the sink runs.
 */
#include "platform/shell/event_hub.hpp"

#include <vector>

#include "logging/log.hpp"

namespace calyvane::shell {

void EventHub::emit(std::string_view event, const nlohmann::json& payload) {
  // Copy the matching listeners so none runs under the lock (a listener may
  // listen or unlisten).
  std::vector<EventListener> matching;
  {
    std::lock_guard lock(mutex_);
    // The map is ordered by id and ids only grow, so listeners run in the order they were
    // registered. One removed after this copy still gets the current event.
    for (const auto& [id, entry] : listeners_) {
      if (entry.event == event) matching.push_back(entry.listener);
    }
  }
  for (const auto& listener : matching) {
    try {
      listener(payload);
    } catch (const std::exception& e) {
      log::error("SHELL", "event listener failed", {{"event", event}, {"error", e.what()}});
    } catch (...) {
      log::error("SHELL", "event listener failed", {{"event", event}});
    }
  }
  if (page_sink_) page_sink_(std::string(event), payload);
}

ListenerId EventHub::listen(std::string event, EventListener listener) {
  std::lock_guard lock(mutex_);
  // Ids start at 1 and are not reused after unlisten.
  ListenerId id = next_id_++;
  listeners_.emplace(id, Entry{std::move(event), std::move(listener)});
  return id;
}

void EventHub::unlisten(ListenerId id) {
  std::lock_guard lock(mutex_);
  listeners_.erase(id);
}

}  // namespace calyvane::shell
