/*
 * Takes JSON file writes off the calling threads. Requests enter one queue, and a single thread
 * takes them in order: it files contents in a pending table, writes them at once, or empties the
 * table for a flush. The table holds one entry per path and works out when it is due; the thread
 * sleeps until then or until a request comes. One mutex guards the queue, table, in-flight count
 * and stop flag, and it is released around the disk writes so that callers can go on queueing.
 */
#include "services/json_writer.hpp"

#include <stdexcept>
#include <system_error>

#include "logging/log.hpp"
#include "platform/files.hpp"
#include "platform/thread_name.hpp"

namespace calyvane {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view kJsonWriterLog = "JSON_WRITER";
}

bool write_json_atomically(const fs::path& target, std::string_view contents) {
  // The folder is flushed by the process's folder flusher: writes one after
  // another (a user's changes to the library) share its flushes.
  platform::AtomicWriteOptions options;
  options.defer_folder_flush = true;
  auto r = platform::write_file_atomically(target, contents, options);
  if (r) return true;
  std::string_view what;
  switch (r.error().stage) {
    case platform::AtomicWriteStage::CreateTemp: what = "Tmp create failed: "; break;
    case platform::AtomicWriteStage::WriteTemp: what = "Tmp write failed: "; break;
    case platform::AtomicWriteStage::Rename:
    case platform::AtomicWriteStage::ReadOnly: what = "Atomic rename failed: "; break;
  }
  log::error(kJsonWriterLog, std::string(what) + r.error().code.message(), {{"path", target.string()}});
  return false;
}

// --- schedule

void JsonWriteSchedule::on_write(TimePoint now, fs::path target, std::string contents) {
  // The first request fixes the start of the longest delay and later ones leave it alone, while
  // each request moves the quiet period on.
  if (!first_pending_) first_pending_ = now;
  last_request_ = now;
  // Assigning replaces the failure count along with the contents, so new contents get both tries
  // again.
  pending_[std::move(target)] = Entry{std::move(contents), 0};
}

std::optional<JsonWriteSchedule::TimePoint> JsonWriteSchedule::deadline() const {
  if (pending_.empty() || !first_pending_ || !last_request_) return std::nullopt;
  // Requests at 0, 200 and 400 ms are due at min(650, 2000) = 650 ms. If they keep coming every
  // 200 ms, the second term ends the wait at 2000 ms.
  return std::min(*last_request_ + kQuietPeriod, *first_pending_ + kLongestDelay);
}

JsonWriteSchedule::Table JsonWriteSchedule::take() {
  Table out;
  out.swap(pending_);
  first_pending_.reset();
  last_request_.reset();
  return out;
}

void JsonWriteSchedule::discard(const fs::path& target) {
  pending_.erase(target);
  // The time marks go only with the last entry, since other paths still need a deadline.
  if (pending_.empty()) {
    first_pending_.reset();
    last_request_.reset();
  }
}

size_t JsonWriteSchedule::put_back_failed(TimePoint now, Table failed) {
  size_t dropped = 0;
  for (auto& [target, entry] : failed) {
    // The count travels with the entry: a first failure makes it 1 and the entry goes back, a
    // second makes it 2 and drops it.
    if (++entry.failures > 1) {
      ++dropped;
      log::error(kJsonWriterLog, "Giving up on a JSON file after a second failed write", {{"path", target.string()}});
      continue;
    }
    if (pending_.contains(target)) continue;  // newer contents came meanwhile
    if (!first_pending_) first_pending_ = now;
    last_request_ = now;
    pending_.emplace(target, std::move(entry));
  }
  return dropped;
}

// --- writer thread

DebouncedJsonWriter::DebouncedJsonWriter(WriteFn write) : write_(std::move(write)) {
  try {
    thread_ = std::thread([this] {
      // An exception that left the thread function would end the whole process through
      // std::terminate.
      try {
        loop();
      } catch (const std::exception& e) {
        log::error(kJsonWriterLog, std::string("JSON writer thread ended by an error: ") + e.what());
      } catch (...) {
        log::error(kJsonWriterLog, "JSON writer thread ended by an unknown error");
      }
    });
  } catch (const std::system_error&) {
    throw std::runtime_error("Failed to spawn DebouncedJsonWriter thread");
  }
}

DebouncedJsonWriter::~DebouncedJsonWriter() {
  {
    // Setting the flag under the mutex keeps the thread from testing it, finding it false and then
    // going to sleep after the notification has passed.
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void DebouncedJsonWriter::enqueue(fs::path target, std::string contents) {
  {
    std::lock_guard lock(mu_);
    if (stopping_) {
      log::warn(kJsonWriterLog, "Failed to enqueue debounced write: sending on a closed channel");
      return;
    }
    queue_.push_back(WriteRequest{std::move(target), std::move(contents)});
  }
  cv_.notify_all();
}

bool DebouncedJsonWriter::flush(std::chrono::milliseconds limit) {
  // The queued request shares the promise, so a reply that comes after this caller has timed out
  // still has something to set.
  auto reply = std::make_shared<std::promise<void>>();
  auto answered = reply->get_future();
  const auto sent = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(mu_);
    if (stopping_) return false;
    queue_.push_back(FlushRequest{reply});
  }
  cv_.notify_all();
  return answered.wait_until(sent + limit) == std::future_status::ready;
}

bool DebouncedJsonWriter::write_now(fs::path target, std::string contents, std::chrono::milliseconds limit) {
  auto reply = std::make_shared<std::promise<bool>>();
  auto answered = reply->get_future();
  const auto sent = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(mu_);
    if (stopping_) return false;
    queue_.push_back(ConfirmedWrite{std::move(target), std::move(contents), reply});
  }
  cv_.notify_all();
  // Running out of time does not cancel the request: it stays queued, and the file may still be
  // replaced after false was returned.
  if (answered.wait_until(sent + limit) != std::future_status::ready) return false;
  return answered.get();
}

bool DebouncedJsonWriter::has_pending_write() const {
  std::lock_guard lock(mu_);
  // The in-flight count covers contents that have left the queue or table but are still being
  // written with the lock released.
  if (!schedule_.empty() || in_flight_ > 0) return true;
  for (const auto& r : queue_)
    if (!std::holds_alternative<FlushRequest>(r)) return true;
  return false;
}

// Writes the table with the lock released; failures go back for one more
// try, at once when `retry_now`.
void DebouncedJsonWriter::write_out(std::unique_lock<std::mutex>& lock, bool retry_now) {
  // Two rounds are enough to empty the table: what fails in the first is put back, and what fails
  // again in the second is dropped.
  for (int round = 0; round < (retry_now ? 2 : 1) && !schedule_.empty(); ++round) {
    auto table = schedule_.take();
    in_flight_ = table.size();
    lock.unlock();
    JsonWriteSchedule::Table failed;
    for (auto& [target, entry] : table) {
      if (!write_(target, entry.contents)) failed.emplace(target, std::move(entry));
    }
    lock.lock();
    in_flight_ = 0;
    if (!failed.empty()) schedule_.put_back_failed(JsonWriteSchedule::Clock::now(), std::move(failed));
  }
}

void DebouncedJsonWriter::loop() {
  platform::set_current_thread_name("calyvane-jsonwriter");
  std::unique_lock lock(mu_);
  for (;;) {
    if (queue_.empty()) {
      // Stopping is looked at only when the queue is empty, so requests accepted before the stop
      // are still carried out and answered.
      if (stopping_) break;
      auto has_work = [this] { return !queue_.empty() || stopping_; };
      if (auto due = schedule_.deadline()) {
        // The wait returns false only when the due time passes with no request and no stop, and
        // then the table is written.
        if (!cv_.wait_until(lock, *due, has_work)) write_out(lock, false);
      } else {
        cv_.wait(lock, has_work);
      }
      continue;
    }
    Request request = std::move(queue_.front());
    queue_.pop_front();
    if (auto* w = std::get_if<WriteRequest>(&request)) {
      schedule_.on_write(JsonWriteSchedule::Clock::now(), std::move(w->target), std::move(w->contents));
    } else if (auto* c = std::get_if<ConfirmedWrite>(&request)) {
      // Older contents must leave the table first, or a later write-out would put them over the
      // newer file.
      schedule_.discard(c->target);
      in_flight_ = 1;
      lock.unlock();
      bool written = false;
      // A throwing write step counts as a failed write, so the caller still gets its answer and
      // the thread goes on.
      try {
        written = write_(c->target, c->contents);
      } catch (...) {
        written = false;
      }
      lock.lock();
      in_flight_ = 0;
      c->reply->set_value(written);
    } else {
      auto& f = std::get<FlushRequest>(request);
      write_out(lock, true);
      // The reply means that the table was worked through, not that each file was written: an
      // entry may have been dropped after its second failure.
      f.reply->set_value();
    }
  }
  // Contents still waiting out their quiet period at the stop are written here.
  write_out(lock, true);
}

// --- the process-wide writer

DebouncedJsonWriter& json_writer() {
  // Lives as long as the process; exit relies on flush_json_writes.
  static DebouncedJsonWriter* writer = new DebouncedJsonWriter();
  // A function-local static is initialised once, even when several threads make the first call
  // together.
  return *writer;
}

void enqueue_json_write(fs::path target, std::string contents) {
  json_writer().enqueue(std::move(target), std::move(contents));
}

bool write_json_now(fs::path target, std::string contents, std::chrono::milliseconds limit) {
  return json_writer().write_now(std::move(target), std::move(contents), limit);
}

void flush_json_writes(std::chrono::milliseconds limit) { json_writer().flush(limit); }

}  // namespace calyvane
