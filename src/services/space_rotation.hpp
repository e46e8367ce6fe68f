#pragma once
// New universes: a fresh seed for the space scene on demand (the tray's
// item) and automatically every few hours while the space scene shows. The
// seed reaches the hosts through the settings file, which they watch.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "core/error.hpp"
#include "core/json_read.hpp"
#include "platform/clock.hpp"

namespace calyvane {

inline constexpr std::string_view kSpaceRotationKey = "spaceRotation";
inline constexpr std::string_view kSceneKey = "scene";
inline constexpr std::chrono::seconds kRotationTick{60};

// The store key `spaceRotation`: {enabled, hours}; missing members at their
// defaults, a member of the wrong type makes the record unreadable.
struct SpaceRotation {
  bool enabled = false;
  double hours = 0;
  bool operator==(const SpaceRotation&) const = default;
};

// "auto-" and eight lower-case hexadecimal digits: the low 32 bits of
// SipHash-1-3 (keys zero) over the wall-clock nanoseconds (as 128 bits), the
// process id and the roll counter, each little-endian.
std::string universe_seed(std::uint64_t unix_nanos, std::uint32_t pid, std::uint32_t counter);

// Writes a new seed into `scene` in one update of the store, so a change of
// another member of `scene` made meanwhile is kept. The store's errors are
// returned and nothing is written then.
Result<void> roll_new_universe();

// The loop's decisions, one tick at a time; the countdown lives in memory
// only and is measured on the clock the ticks are given.
class SpaceRotationTicker {
 public:
  using Roll = std::function<Result<void>()>;
  explicit SpaceRotationTicker(Roll roll = roll_new_universe) : roll_(std::move(roll)) {}

  // Reads `spaceRotation` and `appMode` and rolls when an interval has
  // passed while the space scene showed.
  void tick(Clock::TimePoint now);

 private:
  struct Seen {
    bool enabled;
    double hours;
    std::string mode;
  };
  Roll roll_;
  std::optional<Seen> previous_;
  Clock::TimePoint countdown_start_{};
};

// The loop's thread, one tick a minute (the first a minute after start),
// stopped and joined with the value.
class SpaceRotationLoop {
 public:
  static constexpr std::string_view kManagedStateName = "SpaceRotationLoop";

  // `guarded` runs the thread's body inside the process's crash guard.
  using Guard = std::function<void(const std::function<void()>& body)>;
  explicit SpaceRotationLoop(Guard guarded);
  ~SpaceRotationLoop();
  SpaceRotationLoop(const SpaceRotationLoop&) = delete;
  SpaceRotationLoop& operator=(const SpaceRotationLoop&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::jthread thread_;
};

namespace json_read {
template <>
struct Reader<SpaceRotation> {
  static ReadResult<SpaceRotation> read(const nlohmann::json& v);
};
}  // namespace json_read

}  // namespace calyvane
