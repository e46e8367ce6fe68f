#pragma once
// Events to the pages and to native listeners. `emit` may be called from any
// thread: native listeners run synchronously on the emitting thread (they
// must be quick and must not emit the same event again), then the adapter's
// page sink delivers the event to every page.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace calyvane::shell {

using ListenerId = std::uint64_t;
using EventListener = std::function<void(const nlohmann::json& payload)>;

class EventHub {
 public:
  using PageSink = std::function<void(const std::string& event, const nlohmann::json& payload)>;

  explicit EventHub(PageSink page_sink = {}) : page_sink_(std::move(page_sink)) {}

  void emit(std::string_view event, const nlohmann::json& payload);
  ListenerId listen(std::string event, EventListener listener);
  void unlisten(ListenerId id);

 private:
  struct Entry {
    std::string event;
    EventListener listener;
  };
  PageSink page_sink_;
  std::mutex mutex_;
  ListenerId next_id_ = 1;
  std::map<ListenerId, Entry> listeners_;
};

}  // namespace calyvane::shell
