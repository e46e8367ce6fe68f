#pragma once
// The catalog's shared state: the registry of sources with their rate
// limiter, and the set of catalog downloads in progress. Created once at
// start; the registry is only read after the two sources are registered.
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.hpp"
#include "services/sources/rate_limiter.hpp"
#include "services/sources/source_config.hpp"
#include "services/sources/wallpaper_source.hpp"

namespace calyvane::sources {

class SourceRegistry {
 public:
  explicit SourceRegistry(std::shared_ptr<RateLimiter> limiter) : limiter_(std::move(limiter)) {}

  // Inserting under a present id replaces (and releases) the old source.
  void insert(std::shared_ptr<const WallpaperSource> source);
  std::shared_ptr<const WallpaperSource> find(std::string_view id) const;
  // Every source, in the map's own order (the same order within one run).
  std::vector<std::shared_ptr<const WallpaperSource>> all() const;
  std::vector<SourceInfo> infos() const;
  const std::shared_ptr<RateLimiter>& limiter() const { return limiter_; }

 private:
  std::shared_ptr<RateLimiter> limiter_;
  mutable std::shared_mutex map_mu_;
  std::unordered_map<std::string, std::shared_ptr<const WallpaperSource>> sources_;
};

class CatalogState {
 public:
  static constexpr std::string_view kManagedStateName = "CatalogState";

  explicit CatalogState(std::shared_ptr<RateLimiter> limiter)
      : registry_(std::make_shared<SourceRegistry>(std::move(limiter))) {}

  // The registry under its lock: readers share it; the search of all
  // sources holds it until its branches end.
  std::shared_lock<std::shared_mutex> read_registry() const { return std::shared_lock(registry_mu_); }
  std::unique_lock<std::shared_mutex> write_registry() { return std::unique_lock(registry_mu_); }
  SourceRegistry& registry() const { return *registry_; }

  // The downloads in progress, by "source/id" key. Adding a key that is
  // present answers false.
  bool begin_download(const std::string& key);
  void end_download(const std::string& key);
  bool download_active(const std::string& key) const;

 private:
  mutable std::shared_mutex registry_mu_;
  std::shared_ptr<SourceRegistry> registry_;
  mutable std::mutex downloads_mu_;
  std::set<std::string> active_downloads_;
};

// How each source gets its client and origin. The product's builds the
// guarded scraping client for the sites' real origins.
using SourceConfigFactory = std::function<SourceConfig(std::string_view source_id)>;
SourceConfig default_source_config(std::string_view source_id);

// Registers the two catalog sources, each with a client of its own.
void init_catalog_sources(CatalogState& state, const SourceConfigFactory& configs = default_source_config);

// The source of `id` after one rate-limit slot, or "Source not found: {id}"
// (without waiting). Answers a cancelled error when `stop` ends the wait.
Result<std::shared_ptr<const WallpaperSource>> acquire_source(const CatalogState& state, std::string_view id,
                                                              std::stop_token stop = {});

// The same without a thread waiting: `then` gets the source once its slot
// comes (called from `timer`, or at once), or "Source not found: {id}" at
// once.
using AcquiredSource = Result<std::shared_ptr<const WallpaperSource>>;
void acquire_source_when_free(const CatalogState& state, std::string_view id, const SlotTimer& timer,
                              std::function<void(AcquiredSource)> then);

}  // namespace calyvane::sources
