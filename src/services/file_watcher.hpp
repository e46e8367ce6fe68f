#pragma once
// The watcher of the library folder: tells the pages through
// "localvideos:file-changed" whenever a video or GIF file directly inside
// the folder is created, written, removed or renamed, so the library view
// can refresh. It never changes the library itself.
//
// Pipeline: the folder notifier (platform) -> a debounce stage that merges
// the notifications of one path for 2 s and delivers everything due at once
// as one batch -> a channel -> the drain thread "calyvane-fwatch", which
// filters by extension and emits.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "platform/shell/shell.hpp"

namespace calyvane::services {

inline constexpr std::string_view kFileWatcherTarget = "FILE_WATCHER";
inline constexpr std::string_view kFileChangedEvent = "localvideos:file-changed";
inline constexpr std::chrono::milliseconds kWatchDebounce{2000};

// Merges notifications per path: a path is due once `timeout` has passed
// since its latest notification. Pure: the caller supplies the time.
class WatchDebouncer {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  explicit WatchDebouncer(std::chrono::milliseconds timeout = kWatchDebounce) : timeout_(timeout) {}

  void add(TimePoint now, std::filesystem::path path);
  // Every due path, in the order first seen; they leave the table.
  std::vector<std::filesystem::path> take_due(TimePoint now);
  // When the next path falls due; none while the table is empty.
  std::optional<TimePoint> next_due() const;

 private:
  struct Pending {
    std::uint64_t order;
    TimePoint last;
  };
  std::chrono::milliseconds timeout_;
  std::uint64_t next_order_ = 0;
  std::map<std::filesystem::path, Pending> pending_;
};

// The payload for a changed path, or none when its extension is not one the
// pages care about (mp4, webm, mkv, avi, mov, gif; compared lower-cased).
std::optional<nlohmann::json> file_changed_payload(const std::filesystem::path& path);

// One message of the channel to the drain thread.
using WatchMessage = std::variant<std::vector<std::filesystem::path>, std::string>;  // a batch, or an error

class WatchChannel {
 public:
  void push(WatchMessage m);
  void close();
  // Blocks for the next message; none once closed and empty.
  std::optional<WatchMessage> next();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<WatchMessage> queue_;
  bool closed_ = false;
};

using EmitFn = std::function<void(std::string_view event, const nlohmann::json& payload)>;

// The drain loop: until the channel closes, logs errors and emits one event
// per accepted path.
void drain_watch_events(WatchChannel& channel, const EmitFn& emit);

// A running watcher: dropping it stops the notifier and the debounce stage,
// closes the channel and waits for the drain thread to finish what is left.
class LocalVideosWatcher {
 public:
  virtual ~LocalVideosWatcher() = default;
};

struct FileWatcherState {
  static constexpr std::string_view kManagedStateName = "FileWatcherState";
  std::mutex mu;
  std::unique_ptr<LocalVideosWatcher> watcher;
};

struct WatcherSettings {
  std::chrono::milliseconds debounce = kWatchDebounce;
};

// Replaces whatever watcher `state` holds with a new one on `folder`
// (created when missing). Failures are plain-message errors.
Result<void> watch_local_videos_folder(const EmitFn& emit, const std::filesystem::path& folder, FileWatcherState& state,
                                       const WatcherSettings& settings = {});

// The start as setup runs it: emits through the shell, logs a failure under
// STARTUP ("Failed to start file watcher: ...").
void start_local_videos_watcher(shell::Shell& shell, const std::filesystem::path& folder,
                                const std::shared_ptr<FileWatcherState>& state);

}  // namespace calyvane::services
