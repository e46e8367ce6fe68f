#pragma once
// The threads setup leaves behind: the resize-flag thread (always), and in
// host mode the deferred start and the host watchdog. Kept as managed state
// so that they stop (and are joined) with the shell: none of them outlives
// the shell whose setup started it.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string_view>
#include <thread>

namespace calyvane {

namespace shell {
class Shell;
}
class SetupServices;
struct SettingsWindowUiState;

inline constexpr std::chrono::milliseconds kResizeFlagDelay{200};
inline constexpr std::chrono::milliseconds kDesktopWaitLimit{1500};
inline constexpr std::chrono::milliseconds kDesktopPollInterval{100};
inline constexpr std::chrono::seconds kWatchdogInterval{3};

class SetupThreads {
 public:
  static constexpr std::string_view kManagedStateName = "SetupThreads";

  ~SetupThreads() { stop(); }

  // Clears the programmatic-resize flag 200 ms after the popup's creation,
  // unless a newer programmatic resize began meanwhile. A stop before then
  // ends the wait and leaves the flag as it is.
  void clear_resize_flag_later(std::shared_ptr<SettingsWindowUiState> state, std::uint64_t generation);
  // Host mode: waits (at most about 1.5 s) for the desktop window the hosts
  // need, starts them, restores the start-up video and refreshes the tray.
  void start_deferred(shell::Shell& shell, std::shared_ptr<SetupServices> services);
  // Host mode: one supervision pass every 3 s, for the life of the process.
  void start_watchdog(shell::Shell& shell, std::shared_ptr<SetupServices> services);
  void stop();

 private:
  // False when a stop was requested during the sleep.
  bool sleep_for(std::stop_token stop, std::chrono::milliseconds d);

  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::jthread resize_flag_;
  std::jthread deferred_;
  std::jthread watchdog_;
};

}  // namespace calyvane
