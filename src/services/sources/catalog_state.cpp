/*
 * Holds the wallpaper sources by id and hands them out against the rate limiter, and tracks which
 * downloads are running. Two locks cover the sources: the one in CatalogState spans a whole
 * operation, and the map's own is taken inside it for a single access. Both acquire functions copy
 * the shared pointers under the read lock and release it before the limiter is asked for a slot.
 */
#include "services/sources/catalog_state.hpp"

#include <cstdlib>

#include "logging/log.hpp"
#include "services/sources/motionbgs.hpp"
#include "services/sources/mylivewallpapers.hpp"

namespace calyvane::sources {

void SourceRegistry::insert(std::shared_ptr<const WallpaperSource> source) {
  // The source must not be null. std::move is only a cast here, so id() can still be read for the
  // key before the assignment takes the pointer.
  std::unique_lock lock(map_mu_);
  sources_[source->id()] = std::move(source);
}

std::shared_ptr<const WallpaperSource> SourceRegistry::find(std::string_view id) const {
  std::shared_lock lock(map_mu_);
  // The map has no lookup by string_view, hence the temporary string.
  const auto it = sources_.find(std::string(id));
  return it == sources_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<const WallpaperSource>> SourceRegistry::all() const {
  std::shared_lock lock(map_mu_);
  std::vector<std::shared_ptr<const WallpaperSource>> out;
  for (const auto& [id, source] : sources_) out.push_back(source);
  return out;
}

std::vector<SourceInfo> SourceRegistry::infos() const {
  std::shared_lock lock(map_mu_);
  std::vector<SourceInfo> out;
  for (const auto& [id, source] : sources_) out.push_back(source->info());
  return out;
}

bool CatalogState::begin_download(const std::string& key) {
  std::lock_guard lock(downloads_mu_);
  // Test and insert are one step under the lock, so of two callers with the same key only one gets
  // true.
  return active_downloads_.insert(key).second;
}

void CatalogState::end_download(const std::string& key) {
  std::lock_guard lock(downloads_mu_);
  // Erasing an absent key does nothing. A caller that was answered false must not come here, or it
  // would drop the mark of the download still running.
  active_downloads_.erase(key);
}

bool CatalogState::download_active(const std::string& key) const {
  std::lock_guard lock(downloads_mu_);
  return active_downloads_.contains(key);
}

SourceConfig default_source_config(std::string_view source_id) {
  // Any id other than "motionbgs" gets the other origin, an unknown one included.
  std::string origin(source_id == "motionbgs" ? kMotionBgsOrigin : kMyLiveWallpapersOrigin);
#ifdef CALYVANE_TEST_HOOKS
  // Whole-binary tests serve the sites from a loopback server.
  const std::string var = source_id == "motionbgs" ? "CALYVANE_TEST_MOTIONBGS_ORIGIN" : "CALYVANE_TEST_MYLIVEWALLPAPERS_ORIGIN";
  if (const char* v = std::getenv(var.c_str()); v && *v) origin = v;
#endif
  return SourceConfig{std::move(origin), http::build_http_client(), nullptr};
}

void init_catalog_sources(CatalogState& state, const SourceConfigFactory& configs) {
  // Held across both inserts, so a reader under read_registry sees neither source or both. The
  // factory runs under this lock and must not take it again.
  auto lock = state.write_registry();
  state.registry().insert(std::make_shared<MyLiveWallpapersSource>(configs("mylivewallpapers")));
  // A separate client, so that each site has its own cookie store.
  state.registry().insert(std::make_shared<MotionBgsSource>(configs("motionbgs")));
  log::debug("calyvane_lib::commands::catalog", "Catalog sources initialized: 2 sources registered");
}

Result<std::shared_ptr<const WallpaperSource>> acquire_source(const CatalogState& state, std::string_view id,
                                                              std::stop_token stop) {
  std::shared_ptr<const WallpaperSource> source;
  std::shared_ptr<RateLimiter> limiter;
  {
    auto lock = state.read_registry();
    source = state.registry().find(id);
    if (!source) return fail_message("Source not found: " + std::string(id));
    limiter = state.registry().limiter();
  }
  if (!limiter->wait_for_slot(source->id(), stop)) return fail_message("Cancelled");
  return source;
}

void acquire_source_when_free(const CatalogState& state, std::string_view id, const SlotTimer& timer,
                              std::function<void(AcquiredSource)> then) {
  std::shared_ptr<const WallpaperSource> source;
  std::shared_ptr<RateLimiter> limiter;
  {
    auto lock = state.read_registry();
    source = state.registry().find(id);
    limiter = state.registry().limiter();
  }
  if (!source) {
    // Called after the lock is released, so the callback may use the registry itself.
    then(fail_message("Source not found: " + std::string(id)));
    return;
  }
  // Copied out first: the order of call arguments is unspecified, and the capture may already have
  // emptied source.
  const std::string source_id = source->id();
  limiter->when_slot(source_id, timer, [source = std::move(source), then = std::move(then)] { then(source); });
}

}  // namespace calyvane::sources
