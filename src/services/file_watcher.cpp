/*
 * Turns raw folder notifications into one event per changed video or GIF path, using two threads.
 * The notifier's callback records paths in the debouncer under the watcher's mutex, and the
 * debounce thread sleeps until the earliest one falls due, then pushes the due paths into the
 * channel as a batch. Notifier errors skip that stage and enter the same channel directly, so the
 * drain thread handles both kinds of message. Starting a watch first tears down the one the state
 * holds, and teardown runs from producer to consumer.
 */
#include "services/file_watcher.hpp"

#include <algorithm>
#include <array>
#include <thread>

#include <fmt/format.h>

#include "core/text_case.hpp"
#include "core/utf8.hpp"
#include "logging/log.hpp"
#include "platform/dir_watch.hpp"
#include "platform/thread_name.hpp"

namespace calyvane::services {

namespace fs = std::filesystem;

namespace {

constexpr auto kWatchedExtensions = std::to_array<std::string_view>({"mp4", "webm", "mkv", "avi", "mov", "gif"});

// The notifier, the debounce thread and the drain thread of one watch.
class RunningWatcher final : public LocalVideosWatcher {
 public:
  RunningWatcher(std::chrono::milliseconds debounce) : debouncer_(debounce) {}

  // Paths still waiting out their debounce time are dropped here, while batches already in the
  // channel are still drained. The joinable() checks cover a watcher destroyed before its threads
  // were started.
  ~RunningWatcher() override {
    notifier_.reset();  // no notifications after this
    {
      // The flag is set under the mutex so the debounce thread cannot miss it between testing
      // stopping_ and going to sleep.
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    if (debounce_thread_.joinable()) debounce_thread_.join();
    channel_->close();
    if (drain_thread_.joinable()) drain_thread_.join();
  }

  void on_paths(std::vector<fs::path> paths) {
    {
      std::lock_guard lock(mu_);
      const auto now = std::chrono::steady_clock::now();
      for (auto& p : paths) debouncer_.add(now, std::move(p));
    }
    // The debounce thread may be in the untimed wait below, entered when the table was empty, and
    // would not look at the new paths without this.
    cv_.notify_all();
  }

  void start_debounce() {
    debounce_thread_ = std::thread([this] {
      platform::set_current_thread_name("calyvane-fdebounce");
      try {
        std::unique_lock lock(mu_);
        while (!stopping_) {
          // The deadline is worked out anew on each pass, because a repeated notification moves a
          // path's due time later.
          if (auto due = debouncer_.next_due()) {
            cv_.wait_until(lock, *due);
          } else {
            cv_.wait(lock);
          }
          // A wake-up may be early, spurious or caused by new paths, so the clock decides what is
          // due, and an empty batch is not pushed.
          auto batch = debouncer_.take_due(std::chrono::steady_clock::now());
          if (!batch.empty()) channel_->push(std::move(batch));
        }
      } catch (const std::exception& e) {
        log::errorf(kFileWatcherTarget, "watcher debounce thread crashed: {}", e.what());
      }
    });
  }

  // Shared with the notifier's error callback and the drain thread, which each hold their own
  // reference.
  std::shared_ptr<WatchChannel> channel_ = std::make_shared<WatchChannel>();
  std::unique_ptr<platform::DirWatch> notifier_;
  std::thread drain_thread_;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  WatchDebouncer debouncer_;
  std::thread debounce_thread_;
};

}  // namespace

// A repeat moves the due time but keeps the place in the order. With a 2000 ms timeout, A at 0, B
// at 500 and A again at 1500 make B due at 2500 and A at 3500; a single take at 3500 returns A
// before B.
void WatchDebouncer::add(TimePoint now, fs::path path) {
  auto it = pending_.find(path);
  if (it != pending_.end()) {
    it->second.last = now;
    return;
  }
  pending_.emplace(std::move(path), Pending{next_order_++, now});
}

std::vector<fs::path> WatchDebouncer::take_due(TimePoint now) {
  std::vector<std::pair<std::uint64_t, fs::path>> due;
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (it->second.last + timeout_ <= now) {
      due.emplace_back(it->second.order, it->first);
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
  // The map iterates by path, so the batch is sorted back into first-seen order. Order numbers are
  // unique, so the paths themselves never decide.
  std::sort(due.begin(), due.end());
  std::vector<fs::path> out;
  for (auto& [order, p] : due) out.push_back(std::move(p));
  return out;
}

std::optional<WatchDebouncer::TimePoint> WatchDebouncer::next_due() const {
  std::optional<TimePoint> out;
  for (const auto& [p, pending] : pending_) {
    const auto due = pending.last + timeout_;
    if (!out || due < *out) out = due;
  }
  return out;
}

std::optional<nlohmann::json> file_changed_payload(const fs::path& path) {
  const std::string ext = path.extension().native();
  // Rejects a missing extension and a bare dot, as in "clip.". A name such as ".mp4" has no
  // extension for std::filesystem and is rejected too, while "Clip.MP4" goes on as "mp4".
  if (ext.size() <= 1 || !utf8::is_valid(ext)) return std::nullopt;
  const std::string lower = lowercase_unicode(std::string_view(ext).substr(1));
  if (std::find(kWatchedExtensions.begin(), kWatchedExtensions.end(), lower) == kWatchedExtensions.end()) {
    return std::nullopt;
  }
  nlohmann::json payload = nlohmann::json::object();
  // Only the extension was checked as UTF-8; the rest of the path may hold other bytes, which the
  // JSON library refuses to serialize by default.
  payload["path"] = utf8::make_lossy(path.native());
  payload["filename"] = path.has_filename() ? nlohmann::json(utf8::make_lossy(path.filename().native())) : nullptr;
  return payload;
}

void WatchChannel::push(WatchMessage m) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    queue_.push_back(std::move(m));
  }
  cv_.notify_one();
}

void WatchChannel::close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

std::optional<WatchMessage> WatchChannel::next() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return closed_ || !queue_.empty(); });
  // Closing does not discard messages: the queue is emptied first, and only then does the caller
  // get none.
  if (queue_.empty()) return std::nullopt;
  auto m = std::move(queue_.front());
  queue_.pop_front();
  return m;
}

void drain_watch_events(WatchChannel& channel, const EmitFn& emit) {
  while (auto message = channel.next()) {
    if (auto* error = std::get_if<std::string>(&*message)) {
      log::errorf(kFileWatcherTarget, "Watch error: {}", *error);
      continue;
    }
    for (const auto& path : std::get<std::vector<fs::path>>(*message)) {
      auto payload = file_changed_payload(path);
      if (!payload) continue;
      log::debugf(kFileWatcherTarget, "File change detected: {:?}", utf8::make_lossy(path.native()));
      // Caught per path, so one failing emit does not cost the rest of the batch or end the loop.
      try {
        emit(kFileChangedEvent, *payload);
      } catch (const std::exception& e) {
        log::errorf(kFileWatcherTarget, "Failed to emit event: {}", e.what());
      }
    }
  }
  log::info(kFileWatcherTarget, "Watcher drain thread exited");
}

Result<void> watch_local_videos_folder(const EmitFn& emit, const fs::path& folder, FileWatcherState& state,
                                       const WatcherSettings& settings) {
  std::unique_ptr<LocalVideosWatcher> old;
  {
    std::lock_guard lock(state.mu);
    old = std::move(state.watcher);
  }
  // Destroyed outside the state's lock because the destructor joins two threads. If a later step
  // fails, the state is left without a watcher.
  old.reset();
  log::debug(kFileWatcherTarget, "File watcher stopped");

  std::error_code ec;
  if (!fs::exists(folder, ec)) {
    fs::create_directories(folder, ec);
    if (ec) return fail_message(fmt::format("Failed to create watch directory: {}", ec.message()));
  }

  auto watcher = std::make_unique<RunningWatcher>(settings.debounce);
  auto* raw = watcher.get();
  auto channel = raw->channel_;
  // The path callback holds a plain pointer, which is why the destructor drops the notifier first.
  // Paths arriving before the debounce thread starts wait in the table, and that thread checks it
  // before sleeping.
  auto notifier = platform::DirWatch::start(
      folder, [raw](std::vector<fs::path> paths) { raw->on_paths(std::move(paths)); },
      [channel](std::string error) { channel->push(std::move(error)); });
  if (!notifier) return fail_message(fmt::format("Failed to start watching: {}", notifier.error()));
  raw->start_debounce();
  raw->notifier_ = std::move(*notifier);
  log::infof(kFileWatcherTarget, "Started watching directory: {:?}", utf8::make_lossy(folder.native()));

  try {
    raw->drain_thread_ = std::thread([channel, emit] {
      platform::set_current_thread_name("calyvane-fwatch");
      try {
        drain_watch_events(*channel, emit);
      } catch (const std::exception& e) {
        log::errorf(kFileWatcherTarget, "watcher drain thread crashed: {}", e.what());
      }
    });
  } catch (const std::system_error& e) {
    // Returning destroys the local watcher, which stops the notifier and joins the debounce thread
    // already running.
    return fail_message(fmt::format("Failed to spawn watcher thread: {}", e.what()));
  }

  std::lock_guard lock(state.mu);
  state.watcher = std::move(watcher);
  return {};
}

void start_local_videos_watcher(shell::Shell& shell, const fs::path& folder,
                                const std::shared_ptr<FileWatcherState>& state) {
  // The shell is captured by reference and used from the drain thread, so it must outlive the
  // watcher.
  auto emit = [&shell](std::string_view event, const nlohmann::json& payload) { shell.emit(event, payload); };
  if (auto r = watch_local_videos_folder(emit, folder, *state); !r) {
    log::warnf("STARTUP", "Failed to start file watcher: {}", r.error().text());
  }
}

}  // namespace calyvane::services
