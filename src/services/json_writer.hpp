#pragma once
// The background writer for JSON files other than the settings store (the
// local video index, the video cache index). Callers hand over the target
// and the complete new contents and return at once; repeated writes of one
// file are coalesced and written on the writer's own thread: when no request
// has come for 250 ms, and at the latest about 2 s after the request that
// made the pending table non-empty. Every file is replaced atomically.
//
// A failed write stays pending and is tried once more (at the next
// write-out, or at once during a flush) unless newer contents arrive first;
// a second failure drops it, with an error in the log. A caller that must
// know whether its contents reached the disk (it answers a user's change
// with the result) writes through write_now instead.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

namespace calyvane {

// Writes `contents` to `target` through "<name>.<pid>.tmp" beside it (fsync,
// rename). Failures are logged under JSON_WRITER with the field `path`;
// answers whether the file was replaced. Safe to call directly: writes of
// the same target within the process never overlap.
bool write_json_atomically(const std::filesystem::path& target, std::string_view contents);

// The pending table and its timing, apart from threads and clocks.
class JsonWriteSchedule {
 public:
  using Clock = std::chrono::steady_clock;
  using TimePoint = Clock::time_point;
  using WriteFn = std::function<bool(const std::filesystem::path&, std::string_view)>;
  static constexpr std::chrono::milliseconds kQuietPeriod{250};
  static constexpr std::chrono::milliseconds kLongestDelay{2000};

  // The newest contents of a path replace older pending ones.
  void on_write(TimePoint now, std::filesystem::path target, std::string contents);

  // When the table is due; none while it is empty.
  std::optional<TimePoint> deadline() const;
  bool empty() const { return pending_.empty(); }
  size_t size() const { return pending_.size(); }

  struct Entry {
    std::string contents;
    int failures = 0;
  };
  using Table = std::map<std::filesystem::path, Entry>;

  // Takes the whole table, leaving it empty.
  Table take();
  // Drops what is pending for one path (newer contents are being written
  // past the table).
  void discard(const std::filesystem::path& target);
  // Puts back what failed for the first time (unless newer contents came
  // meanwhile) for one more try; answers how many were dropped.
  size_t put_back_failed(TimePoint now, Table failed);

 private:
  Table pending_;
  std::optional<TimePoint> first_pending_;
  std::optional<TimePoint> last_request_;
};

class DebouncedJsonWriter {
 public:
  using WriteFn = JsonWriteSchedule::WriteFn;

  // Starts the thread "calyvane-jsonwriter". `write` is the write step
  // (tests pass their own).
  explicit DebouncedJsonWriter(WriteFn write = write_json_atomically);
  // Writes out what is pending and ends the thread.
  ~DebouncedJsonWriter();
  DebouncedJsonWriter(const DebouncedJsonWriter&) = delete;
  DebouncedJsonWriter& operator=(const DebouncedJsonWriter&) = delete;

  void enqueue(std::filesystem::path target, std::string contents);

  // Writes `contents` now, in order with what was enqueued before (older
  // pending contents of the same file are superseded and not written), and
  // answers whether the file was replaced. A failure is not retried: the
  // caller knows and decides. False too when the writer is stopping or did
  // not answer within `limit`.
  bool write_now(std::filesystem::path target, std::string contents, std::chrono::milliseconds limit);

  // Writes out the table now and waits for that at most `limit`; answers
  // whether the writer replied in time.
  bool flush(std::chrono::milliseconds limit);

  // True while contents wait to be written (queued or pending).
  bool has_pending_write() const;

 private:
  struct WriteRequest {
    std::filesystem::path target;
    std::string contents;
  };
  struct FlushRequest {
    std::shared_ptr<std::promise<void>> reply;
  };
  struct ConfirmedWrite {
    std::filesystem::path target;
    std::string contents;
    std::shared_ptr<std::promise<bool>> reply;
  };
  using Request = std::variant<WriteRequest, FlushRequest, ConfirmedWrite>;

  void loop();
  void write_out(std::unique_lock<std::mutex>& lock, bool retry_now);

  WriteFn write_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Request> queue_;
  JsonWriteSchedule schedule_;
  size_t in_flight_ = 0;  // entries being written right now
  bool stopping_ = false;
  std::thread thread_;
};

// The process-wide writer, started on first use.
DebouncedJsonWriter& json_writer();
void enqueue_json_write(std::filesystem::path target, std::string contents);
// write_now on the process-wide writer.
bool write_json_now(std::filesystem::path target, std::string contents, std::chrono::milliseconds limit);
void flush_json_writes(std::chrono::milliseconds limit);

}  // namespace calyvane
