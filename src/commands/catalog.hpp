#pragma once
// The catalog commands of the front end: the list of sources, one page of
// search results from one source or from all of them at once, and the
// featured wallpapers. Every call goes to the sites; nothing is cached here.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/catalog_runtime.hpp"
#include "core/error.hpp"
#include "platform/shell/worker_pools.hpp"
#include "services/sources/catalog_state.hpp"

namespace calyvane::commands {

// The id that names every source at once (exactly these letters).
inline constexpr std::string_view kAllSources = "all";
// How long one source's search may take in a search of all sources,
// counted from its rate-limit slot.
inline constexpr std::chrono::milliseconds kAllSourcesSearchLimit{10'000};
// How long the search of one source may take, counted from its slot: no
// page of a site takes this long unless the site (or the page) is hostile.
inline constexpr std::chrono::milliseconds kOneSourceSearchLimit{60'000};
// How many featured items each source gives to the list of all sources.
inline constexpr std::size_t kFeaturedPerSource = 4;

// The height class of a resolution text: 2160, 1440, 1080, 720, or none.
std::optional<std::uint32_t> resolution_class(std::string_view text);
// Whether an item's resolution passes the filter text of a request.
bool resolution_matches(const sources::CatalogWallpaper& item, std::string_view filter);

Result<nlohmann::json> catalog_list_sources(const sources::CatalogState& state);

// The time limits of a search, from its slot on.
struct SearchLimits {
  std::chrono::milliseconds one_source = kOneSourceSearchLimit;
  std::chrono::milliseconds each_of_all = kAllSourcesSearchLimit;
};

// The search: of one source, or of all of them with one branch per source,
// each within its limit; `done` gets the answer. The state is read only
// before this returns.
void start_catalog_search(const sources::CatalogState& state, const CatalogRuntime& runtime, std::string_view source,
                          std::string query, std::optional<std::uint32_t> page,
                          std::optional<std::string> resolution, CatalogDone done, SearchLimits limits = {});

void start_catalog_get_featured(const sources::CatalogState& state, const CatalogRuntime& runtime,
                                std::string_view source, CatalogDone done);

// The same, waiting for the answer on the calling thread.
Result<nlohmann::json> catalog_search(const sources::CatalogState& state, shell::WorkerPools& pools,
                                      std::string_view source, std::string_view query,
                                      std::optional<std::uint32_t> page, std::optional<std::string> resolution,
                                      SearchLimits limits = {});
Result<nlohmann::json> catalog_get_featured(const sources::CatalogState& state, shell::WorkerPools& pools,
                                            std::string_view source);

}  // namespace calyvane::commands
