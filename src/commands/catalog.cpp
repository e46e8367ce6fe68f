#include "commands/catalog.hpp"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stop_token>

#include "core/text_case.hpp"
#include "logging/log.hpp"

namespace calyvane::commands {

namespace {

constexpr std::string_view kSourcesTarget = "calyvane_lib::services::sources";
constexpr std::string_view kTimedOut = "Request timed out";
constexpr std::string_view kTimesSign = "\xC3\x97";  // U+00D7

// An unsigned 32-bit decimal: an optional "+", then digits only.
std::optional<std::uint32_t> parse_u32(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint32_t n = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n, 10);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return n;
}

std::optional<std::uint32_t> class_of_height(std::uint32_t n) {
  if (n >= 2160) return 2160;
  if (n >= 1440) return 1440;
  if (n >= 1080) return 1080;
  if (n >= 720) return 720;
  return std::nullopt;
}

std::vector<sources::CatalogWallpaper> filtered(std::vector<sources::CatalogWallpaper> items,
                                                const std::optional<std::string>& resolution) {
  if (!resolution) return items;
  std::erase_if(items, [&](const auto& item) { return !resolution_matches(item, *resolution); });
  return items;
}

// One branch of the search of all sources: it waits for its slot, tells
// the command when the slot came, then searches until done or stopped.
struct Branch {
  std::string id;
  std::stop_source stop;
  std::future<std::chrono::steady_clock::time_point> granted_at;
  std::future<sources::SourceResult<sources::SourcePage>> result;
};

// The branch's page once it ended or ran out of time; never a failure.
sources::SourcePage finish_branch(Branch& b, std::chrono::steady_clock::time_point granted,
                                  std::chrono::milliseconds limit) {
  sources::SourcePage out;
  if (b.result.wait_until(granted + limit) != std::future_status::ready) {
    // Abandoned: the stop ends its requests soon; nobody waits for them.
    b.stop.request_stop();
    log::warn(kSourcesTarget, "Search timed out after 10s", {{"source", b.id}});
    out.error = std::string(kTimedOut);
    return out;
  }
  auto result = b.result.get();
  if (result) return std::move(*result);
  log::warn(kSourcesTarget, "Search failed for source", {{"source", b.id}, {"error", source_error_display(result.error())}});
  out.error = source_error_message(result.error());
  return out;
}

sources::SourcePage search_all_sources(const sources::CatalogState& state, shell::WorkerPools& pools,
                                       std::string_view query, std::optional<std::uint32_t> page,
                                       std::chrono::milliseconds limit) {
  std::vector<sources::SourcePage> pages;
  {
    const auto registry_lock = state.read_registry();
    const auto listed = state.registry().all();
    const auto limiter = state.registry().limiter();
    std::vector<std::unique_ptr<Branch>> branches;
    for (const auto& source : listed) {
      auto b = std::make_unique<Branch>();
      b->id = source->id();
      auto granted = std::make_shared<std::promise<std::chrono::steady_clock::time_point>>();
      b->granted_at = granted->get_future();
      b->result = pools.run_blocking([source, limiter, granted, q = std::string(query), page, token = b->stop.get_token()] {
        limiter->wait_for_slot(source->id());
        granted->set_value(std::chrono::steady_clock::now());
        return source->search(q, page, token);
      });
      branches.push_back(std::move(b));
    }
    // Each branch's limit runs from its own slot; the waits overlap, and the
    // pages come back in the listed order whatever order they end in.
    for (auto& b : branches) pages.push_back(finish_branch(*b, b->granted_at.get(), limit));
  }

  sources::SourcePage merged;
  std::vector<std::string> errors;
  for (auto& p : pages) {
    for (auto& item : p.items) merged.items.push_back(std::move(item));
    if (p.error && (errors.empty() || errors.back() != *p.error)) errors.push_back(*p.error);
  }
  if (!merged.items.empty()) {
    merged.next_page = page ? *page + 1 : 2;
  } else if (!errors.empty()) {
    std::string joined;
    for (const auto& e : errors) joined += (joined.empty() ? "" : "; ") + e;
    merged.error = std::move(joined);
  }
  return merged;
}

}  // namespace

std::optional<std::uint32_t> resolution_class(std::string_view text) {
  const std::string lowered = lowercase_unicode(trim_unicode(text));
  const std::size_t x = lowered.find('x');
  const std::size_t times = lowered.find(kTimesSign);
  std::size_t after = std::string::npos;
  if (x != std::string::npos && (times == std::string::npos || x < times)) {
    after = x + 1;
  } else if (times != std::string::npos) {
    after = times + kTimesSign.size();
  }
  if (after != std::string::npos) {
    if (const auto n = parse_u32(trim_unicode(std::string_view(lowered).substr(after)))) return class_of_height(*n);
  }
  const auto has = [&](std::string_view k) { return lowered.find(k) != std::string::npos; };
  if (has("4k") || has("uhd") || has("2160")) return 2160;
  if (has("2k") || has("qhd") || has("1440")) return 1440;
  if (has("full hd") || has("fhd")) return 1080;
  if (has("1080")) return 1080;
  if (has("720")) return 720;
  return std::nullopt;
}

bool resolution_matches(const sources::CatalogWallpaper& item, std::string_view filter) {
  if (!item.resolution) return false;
  if (const auto wanted = resolution_class(filter)) return resolution_class(*item.resolution) == wanted;
  return *item.resolution == filter;
}

Result<nlohmann::json> catalog_list_sources(const sources::CatalogState& state) {
  const auto registry_lock = state.read_registry();
  return nlohmann::json(sources::source_infos_json(state.registry().infos()));
}

Result<nlohmann::json> catalog_search(const sources::CatalogState& state, shell::WorkerPools& pools,
                                      std::string_view source, std::string_view query,
                                      std::optional<std::uint32_t> page, std::optional<std::string> resolution,
                                      std::chrono::milliseconds branch_limit) {
  if (source == kAllSources) {
    auto merged = search_all_sources(state, pools, query, page, branch_limit);
    merged.items = filtered(std::move(merged.items), resolution);
    return nlohmann::json(sources::source_page_json(merged));
  }
  CALYVANE_TRY(auto src, sources::acquire_source(state, source));
  auto result = src->search(query, page);
  if (!result) return std::unexpected(AppError(result.error()));
  result->items = filtered(std::move(result->items), resolution);
  return nlohmann::json(sources::source_page_json(*result));
}

Result<nlohmann::json> catalog_get_featured(const sources::CatalogState& state, std::string_view source) {
  if (source != kAllSources) {
    CALYVANE_TRY(auto src, sources::acquire_source(state, source));
    auto items = src->get_featured();
    if (!items) return std::unexpected(AppError(items.error()));
    return nlohmann::json(sources::wallpapers_json(*items));
  }
  std::vector<std::shared_ptr<const sources::WallpaperSource>> listed;
  std::shared_ptr<sources::RateLimiter> limiter;
  {
    const auto registry_lock = state.read_registry();
    listed = state.registry().all();
    limiter = state.registry().limiter();
  }
  std::vector<sources::CatalogWallpaper> out;
  for (const auto& src : listed) {
    limiter->wait_for_slot(src->id());
    auto items = src->get_featured();
    if (!items) continue;
    const std::size_t n = std::min(items->size(), kFeaturedPerSource);
    out.insert(out.end(), std::make_move_iterator(items->begin()), std::make_move_iterator(items->begin() + n));
  }
  return nlohmann::json(sources::wallpapers_json(out));
}

}  // namespace calyvane::commands
