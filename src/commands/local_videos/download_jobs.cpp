/*
 * Keeps track of running exports so that a front-end request can stop one by its key. A job
 * registers and holds the guard it gets back. The map entry and the guard share one stop state, so
 * a stop requested through the map is seen by the job. Map access goes through one lock helper,
 * which also refuses a map marked broken; jobs then still run, but cannot be found for cancelling.
 */
#include "commands/local_videos/download_jobs.hpp"

#include <atomic>

#include "commands/local_videos/library_state.hpp"
#include "logging/log.hpp"

namespace calyvane::commands {

namespace {

// Only uniqueness matters, so relaxed order is enough: sequences are compared for equality, never
// for which came first.
std::atomic<std::uint64_t> g_sequence{0};

DownloadJobRegistry& registry() {
  // Made once, also when several threads arrive together; never destroyed,
  // so a job ending during the process's exit still finds it.
  static DownloadJobRegistry* r = new DownloadJobRegistry();
  return *r;
}

}  // namespace

std::optional<LockedJobRegistry> lock_job_registry() {
  DownloadJobRegistry& r = registry();
  std::unique_lock lock(r.mu);
  if (r.broken) return std::nullopt;
  // The lock moves out with the pointer, so the map stays locked for as long as the caller keeps
  // the result.
  return LockedJobRegistry{std::move(lock), &r};
}

DownloadJobGuard::DownloadJobGuard(std::string key, std::stop_source token, std::uint64_t sequence)
    : key_(std::move(key)), token_(std::move(token)), sequence_(sequence) {}

// Clearing `held_` in the source leaves one guard that unregisters; the moved-from one releases
// nothing.
DownloadJobGuard::DownloadJobGuard(DownloadJobGuard&& o) noexcept
    : key_(std::move(o.key_)), token_(std::move(o.token_)), sequence_(o.sequence_), held_(std::exchange(o.held_, false)) {}

void DownloadJobGuard::release() {
  if (!held_) return;
  held_ = false;
  if (auto locked = lock_job_registry()) {
    auto& jobs = locked->registry->jobs;
    auto it = jobs.find(key_);
    // With two "gif" jobs numbered 0 and 1 the entry carries 1, so the end of job 0 leaves it in
    // place.
    if (it != jobs.end() && it->second.sequence == sequence_) jobs.erase(it);
  }
}

DownloadJobGuard register_download_job(std::string_view key) {
  std::stop_source token;
  const std::uint64_t sequence = g_sequence.fetch_add(1, std::memory_order_relaxed);
  if (auto locked = lock_job_registry()) {
    auto& r = *locked->registry;
    try {
      auto [it, inserted] = r.jobs.try_emplace(std::string(key), DownloadJobEntry{sequence, token});
      if (!inserted) {
        // A newer job under the same key: the older one is told to stop.
        it->second.token.request_stop();
        it->second = DownloadJobEntry{sequence, token};
      }
    } catch (...) {
      r.broken = true;
    }
  }
  return DownloadJobGuard(std::string(key), std::move(token), sequence);
}

void unregister_download_job(DownloadJobGuard& guard) { guard.release(); }

nlohmann::json cancel_local_download(std::string_view download_id) {
  bool found = false;
  if (auto locked = lock_job_registry()) {
    auto& jobs = locked->registry->jobs;
    if (auto it = jobs.find(std::string(download_id)); it != jobs.end()) {
      // The entry stays until the job's guard releases it, so a repeated cancel before then still
      // answers true.
      it->second.token.request_stop();
      found = true;
    }
  }
  log::infof(kLocalVideosTarget, "🛑 Cancel requested for {}: {}", download_id,
             found ? "stopping" : "nothing was running");
  return found;
}

}  // namespace calyvane::commands
