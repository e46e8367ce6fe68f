#pragma once
// The shared video state (one per process, made at setup): what yt-dlp's
// users share. The located yt-dlp (filled at creation when anything is found,
// else by the first use that finds it), the deployed helper programs, and
// the self-update guard, a single permit held while an update runs, and the
// online-video cache behind its own read-write lock.
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string_view>

#include "services/binaries/embedded_binaries.hpp"
#include "services/video_cache/video_cache.hpp"
#include "services/online_video_cache.hpp"
#include "services/ytdlp/ytdlp_locate.hpp"

namespace calyvane {

// A semaphore with one permit, taken without waiting.
class SinglePermit {
 public:
  class Held {
   public:
    explicit Held(SinglePermit* owner) : owner_(owner) {}
    Held(Held&& o) noexcept : owner_(std::exchange(o.owner_, nullptr)) {}
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    Held& operator=(Held&&) = delete;
    ~Held() {
      if (owner_) owner_->taken_.store(false, std::memory_order_release);
    }

   private:
    SinglePermit* owner_;
  };

  // The permit, or nothing when someone holds it.
  std::optional<Held> try_acquire() {
    bool expected = false;
    if (!taken_.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) return std::nullopt;
    return Held(this);
  }

 private:
  std::atomic<bool> taken_{false};
};

struct VideoState {
  static constexpr std::string_view kManagedStateName = "VideoState";

  // Locates yt-dlp at once: the deployed copy of the record, else a search.
  explicit VideoState(std::shared_ptr<const EmbeddedBinaries> deployed, VideoCache video_cache = {})
      : binaries(std::move(deployed)),
        ytdlp_path(binaries ? binaries->ytdlp : std::optional<std::filesystem::path>{}),
        cache(std::move(video_cache)) {}
  // With a locator of the caller's own (tests).
  explicit VideoState(YtdlpPathSlot::Locator locator, VideoCache video_cache = {})
      : ytdlp_path(std::move(locator)), cache(std::move(video_cache)) {}

  std::shared_ptr<const EmbeddedBinaries> binaries;  // null when the deployment failed
  YtdlpPathSlot ytdlp_path;
  SinglePermit update_guard;

  // The online-video cache. Take `cache_lock` for one short step at a time
  // (shared to read, exclusive for any change) and never across a download;
  // no other managed state's lock is taken while it is held.
  mutable std::shared_mutex cache_lock;
  VideoCache cache;  // a cache without a folder refuses every download
  // What the player's launch looks video pages up in and fills; no cache
  // until one is installed at setup.
  std::shared_ptr<OnlineVideoCache> online_cache = std::make_shared<NoOnlineVideoCache>();
};

}  // namespace calyvane
