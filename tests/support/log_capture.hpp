#pragma once
// Records every log event for the life of the value (installed as the
// process's layer, the previous one put back afterwards).
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "logging/log.hpp"

namespace calyvane::testing {

struct CapturedLog {
  log::Level level;
  std::string target;
  std::string message;
  log::Fields fields = {};
};

class LogCapture {
 public:
  LogCapture() : layer_(std::make_shared<Layer>()) { previous_ = log::install_layer(layer_); }
  ~LogCapture() { log::install_layer(previous_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<CapturedLog> events() const {
    std::lock_guard lock(layer_->mu);
    return layer_->events;
  }
  // The messages logged at `level` under `target`, in order.
  std::vector<std::string> messages(log::Level level, std::string_view target) const {
    std::vector<std::string> out;
    for (const auto& e : events()) {
      if (e.level == level && e.target == target) out.push_back(e.message);
    }
    return out;
  }

 private:
  struct Layer : log::Layer {
    mutable std::mutex mu;
    std::vector<CapturedLog> events;
    void on_event(const log::Event& e) override {
      std::lock_guard lock(mu);
      events.push_back({e.level, std::string(e.target), e.message, e.fields});
    }
  };
  std::shared_ptr<Layer> layer_;
  std::shared_ptr<log::Layer> previous_;
};

}  // namespace calyvane::testing
