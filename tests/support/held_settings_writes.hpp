#pragma once
// Writes of the settings files held up by a test: a write made on any thread
// but the one that created this waits, just before it starts, until the test
// lets writes go. The test can wait for such a write to reach the hold.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "settings/settings_store.hpp"

namespace calyvane::testing {

class HeldSettingsWrites {
 public:
  HeldSettingsWrites() {
    // Shared with the hook: a writer that took the hook just before it was
    // removed still finds it alive.
    SettingsStore::set_before_write([hold = hold_, owner = std::this_thread::get_id()](const std::filesystem::path&) {
      if (std::this_thread::get_id() == owner) return;
      std::unique_lock lock(hold->mu);
      ++hold->held;
      hold->changed.notify_all();
      hold->changed.wait(lock, [&] { return hold->released; });
      --hold->held;
      hold->changed.notify_all();
    });
  }
  ~HeldSettingsWrites() {
    release();
    SettingsStore::set_before_write({});
  }
  HeldSettingsWrites(const HeldSettingsWrites&) = delete;
  HeldSettingsWrites& operator=(const HeldSettingsWrites&) = delete;

  // A write of another thread waits at the hold, within `limit`.
  bool wait_for_held_write(std::chrono::milliseconds limit) {
    std::unique_lock lock(hold_->mu);
    return hold_->changed.wait_for(lock, limit, [&] { return hold_->held > 0; });
  }

  void release() {
    std::lock_guard lock(hold_->mu);
    hold_->released = true;
    hold_->changed.notify_all();
  }

 private:
  struct Hold {
    std::mutex mu;
    std::condition_variable changed;
    int held = 0;
    bool released = false;
  };
  std::shared_ptr<Hold> hold_ = std::make_shared<Hold>();
};

}  // namespace calyvane::testing
