#pragma once
// The process id of the running player, 0 when none runs. The player service
// keeps it current; the crash handler reads it (without a lock, from any
// thread or a signal handler) to end the player with the application.
#include <atomic>
#include <cstdint>

namespace calyvane {

inline std::atomic<std::uint32_t>& player_process_id() {
  static std::atomic<std::uint32_t> pid{0};
  return pid;
}

}  // namespace calyvane
