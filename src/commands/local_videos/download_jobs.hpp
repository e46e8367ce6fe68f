#pragma once
// The running clip and GIF exports, each under the key the front end chose
// (its downloadId, or "clip" / "gif"), with the job's cancellation token.
// A newer job under a running job's key replaces it and cancels the older
// one's token; a job's guard removes the entry on its way out only while the
// entry is still its own.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

namespace calyvane::commands {

struct DownloadJobEntry {
  std::uint64_t sequence = 0;
  std::stop_source token;
};

// The registry's map behind its lock; `broken` once an operation failed
// half-way (callers then leave the map alone).
struct DownloadJobRegistry {
  std::mutex mu;
  std::unordered_map<std::string, DownloadJobEntry> jobs;
  bool broken = false;
};

// The registry (made on first use, never destroyed) locked; none when the
// lock is marked broken.
struct LockedJobRegistry {
  std::unique_lock<std::mutex> lock;
  DownloadJobRegistry* registry;
};
std::optional<LockedJobRegistry> lock_job_registry();

// Held by a job to its end; releasing it (its destructor, or release())
// unregisters the job when the entry is still its own. The token is never
// cancelled by the release.
class DownloadJobGuard {
 public:
  DownloadJobGuard(std::string key, std::stop_source token, std::uint64_t sequence);
  DownloadJobGuard(DownloadJobGuard&& o) noexcept;
  DownloadJobGuard& operator=(DownloadJobGuard&&) = delete;
  DownloadJobGuard(const DownloadJobGuard&) = delete;
  DownloadJobGuard& operator=(const DownloadJobGuard&) = delete;
  ~DownloadJobGuard() { release(); }

  const std::string& key() const { return key_; }
  std::uint64_t sequence() const { return sequence_; }
  std::stop_token token() const { return token_.get_token(); }
  bool cancelled() const { return token_.stop_requested(); }
  void release();

 private:
  std::string key_;
  std::stop_source token_;
  std::uint64_t sequence_ = 0;
  bool held_ = true;
};

DownloadJobGuard register_download_job(std::string_view key);
void unregister_download_job(DownloadJobGuard& guard);

// Cancels the job under `download_id`; true when there was one. Logs
// "🛑 Cancel requested for <id>: stopping" / "...: nothing was running".
nlohmann::json cancel_local_download(std::string_view download_id);

}  // namespace calyvane::commands
