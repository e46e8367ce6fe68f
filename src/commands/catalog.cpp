/*
 * Searches the wallpaper sources and lists their featured items, one source at a time or all
 * together. The start functions take a callback and go on through the runtime's timer and blocking
 * calls, so what those later steps need is copied or shared into them; the two plain commands wrap
 * them and wait for the answer. A search of one source answers with an error when it fails, while
 * a search of all turns each failure into text on that source's page and merges the pages. A
 * resolution filter is applied last, on the finished list.
 */
#include "commands/catalog.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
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
  // from_chars takes no plus sign, so one is dropped here; "++5" still fails on the second.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint32_t n = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n, 10);
  // Both checks are needed: the first catches no digits and overflow, such as 4294967296, the
  // second catches trailing text, such as "1080p".
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return n;
}

// Rounds a height down to the nearest class: 1600 gives 1440, and 719 has no class.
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

// One answer, whichever of the work and its time limit ends first.
using Claim = std::shared_ptr<std::atomic<bool>>;
// exchange returns the earlier value, so just the first caller sees false and wins; later callers
// get false from claim and must drop their result.
bool claim(const Claim& c) { return !c->exchange(true); }

// Runs a source's search on the blocking side; `finished` gets its result,
// or nothing but the stop when `limit` passes first (the search is then
// abandoned: its stop ends its requests soon, nobody waits for it).
void search_within(const CatalogRuntime& rt, std::shared_ptr<const sources::WallpaperSource> source,
                   std::string query, std::optional<std::uint32_t> page, std::chrono::milliseconds limit,
                   std::function<void(std::optional<sources::SourceResult<sources::SourcePage>>)> finished) {
  // Shared by the search and the timer, as either may run last. The timer is not cancelled when
  // the search wins; it fires later, finds the answer claimed and does nothing.
  auto once = std::make_shared<std::atomic<bool>>(false);
  auto stop = std::make_shared<std::stop_source>();
  rt.run_blocking([once, stop, source, query = std::move(query), page, finished] {
    auto result = source->search(query, page, stop->get_token());
    if (claim(once)) finished(std::move(result));
  });
  rt.timer(limit, [once, stop, finished] {
    // Claimed before the stop is requested. The other way round, a search ended by the stop could
    // claim first and report its own error instead of the timeout.
    if (!claim(once)) return;
    stop->request_stop();
    finished(std::nullopt);
  });
}

// The branch's page once it ended or ran out of time; never a failure.
sources::SourcePage branch_page(const std::string& id, std::optional<sources::SourceResult<sources::SourcePage>> result) {
  sources::SourcePage out;
  // The outer optional is empty on a timeout; the inner result holds either the page or the
  // source's error. Both failures become a page with no items and an error text, so the other
  // branches still count.
  if (!result) {
    log::warn(kSourcesTarget, "Search timed out after 10s", {{"source", id}});
    out.error = std::string(kTimedOut);
    return out;
  }
  if (*result) return std::move(**result);
  log::warn(kSourcesTarget, "Search failed for source", {{"source", id}, {"error", source_error_display(result->error())}});
  out.error = source_error_message(result->error());
  return out;
}

sources::SourcePage merged_pages(std::vector<sources::SourcePage> pages, std::optional<std::uint32_t> page) {
  sources::SourcePage merged;
  std::vector<std::string> errors;
  for (auto& p : pages) {
    for (auto& item : p.items) merged.items.push_back(std::move(item));
    // Compares with the last kept error only, so a run of equal texts is kept once: A, A, B, A
    // gives "A; B; A".
    if (p.error && (errors.empty() || errors.back() != *p.error)) errors.push_back(*p.error);
  }
  // One item from any source is enough to offer a next page and drop the errors. No page given
  // counts as page 1, so the next is 2; page 3 leads to 4. With neither items nor errors the
  // result has no next page and no error, which ends the paging.
  if (!merged.items.empty()) {
    merged.next_page = page ? *page + 1 : 2;
  } else if (!errors.empty()) {
    std::string joined;
    for (const auto& e : errors) joined += (joined.empty() ? "" : "; ") + e;
    merged.error = std::move(joined);
  }
  return merged;
}

// The search of all sources: one branch per listed source, each waiting for
// its own slot and then searching within its limit; the pages come back in
// the listed order whatever order they end in.
struct AllSourcesSearch {
  // Guards pages and remaining while branches end on different threads. The other fields are set
  // before the first branch starts and are not changed by the branches.
  std::mutex mu;
  std::vector<sources::SourcePage> pages;
  std::size_t remaining = 0;
  std::optional<std::uint32_t> page;
  std::optional<std::string> resolution;
  CatalogDone done;

  // Must be called exactly once per branch, which the claim in search_within ensures. With three
  // sources the count goes 2, 1, 0, and the branch that reaches 0 answers for all.
  void record(std::size_t index, sources::SourcePage p) {
    {
      std::lock_guard lock(mu);
      pages[index] = std::move(p);
      if (--remaining > 0) return;
    }
    // Outside the lock, so the callback does not run under the mutex. No other branch touches the
    // pages any more.
    finish();
  }
  void finish() {
    auto merged = merged_pages(std::move(pages), page);
    // Filtered after merging, so the next page is decided from the unfiltered items: a page the
    // filter empties can still lead on to the next one.
    merged.items = filtered(std::move(merged.items), resolution);
    done(nlohmann::json(sources::source_page_json(merged)));
  }
};

void search_all_sources(const sources::CatalogState& state, const CatalogRuntime& rt, std::string query,
                        std::optional<std::uint32_t> page, std::optional<std::string> resolution,
                        std::chrono::milliseconds limit, CatalogDone done) {
  std::vector<std::shared_ptr<const sources::WallpaperSource>> listed;
  std::shared_ptr<sources::RateLimiter> limiter;
  {
    // Nothing changes the registry after start: the sources listed now
    // are searched without holding its lock.
    const auto registry_lock = state.read_registry();
    listed = state.registry().all();
    limiter = state.registry().limiter();
  }
  auto all = std::make_shared<AllSourcesSearch>();
  // Sized, and the count set, before any branch starts: a branch writes by index and may end while
  // the loop below is still starting others.
  all->pages.resize(listed.size());
  all->remaining = listed.size();
  all->page = page;
  all->resolution = std::move(resolution);
  all->done = std::move(done);
  // Without sources no branch would ever call record, so the empty answer is given here.
  if (listed.empty()) {
    all->finish();
    return;
  }
  for (std::size_t i = 0; i < listed.size(); ++i) {
    auto source = listed[i];
    // The limit starts once the slot is granted, so waiting for a slot does not use up search
    // time. The runtime and query are copied because the callback can outlive this call.
    limiter->when_slot(source->id(), rt.timer, [rt, all, i, source, query, page, limit] {
      search_within(rt, source, query, page, limit, [all, i, id = source->id()](auto result) {
        all->record(i, branch_page(id, std::move(result)));
      });
    });
  }
}

// The featured lists of all sources, one source after the other, each after
// its slot; at most four items of each, failures skipped.
void featured_from(std::vector<std::shared_ptr<const sources::WallpaperSource>> listed, std::size_t next,
                   std::shared_ptr<sources::RateLimiter> limiter, CatalogRuntime rt,
                   std::shared_ptr<std::vector<sources::CatalogWallpaper>> out, CatalogDone done) {
  if (next >= listed.size()) {
    done(nlohmann::json(sources::wallpapers_json(*out)));
    return;
  }
  // Copied out before the list is moved into the callback below.
  const std::string id = listed[next]->id();
  limiter->when_slot(id, rt.timer, [listed = std::move(listed), next, limiter, rt, out, done = std::move(done)]() mutable {
    rt.run_blocking([listed = std::move(listed), next, limiter, rt, out, done = std::move(done)]() mutable {
      if (auto items = listed[next]->get_featured()) {
        // Also keeps the end iterator in range when a source has fewer items than the cap.
        const std::size_t n = std::min(items->size(), kFeaturedPerSource);
        out->insert(out->end(), std::make_move_iterator(items->begin()), std::make_move_iterator(items->begin() + n));
      }
      // The next source starts only after this one has added its items, so the shared list needs
      // no lock.
      featured_from(std::move(listed), next + 1, limiter, rt, out, std::move(done));
    });
  });
}

// Waits on the calling thread for what `start` answers.
Result<nlohmann::json> answer_of(const std::function<void(CatalogDone)>& start) {
  // The answer must come exactly once: a second set_value throws, and without one the wait never
  // ends, since this frame keeps the promise alive. The calling thread is blocked meanwhile, so it
  // must not be one the work itself needs.
  auto answer = std::make_shared<std::promise<Result<nlohmann::json>>>();
  auto future = answer->get_future();
  start([answer](Result<nlohmann::json> r) { answer->set_value(std::move(r)); });
  return future.get();
}

}  // namespace

// Reads the height after the first separator, and looks for known words only if no plain number
// follows it. "3840 x 2160" gives 2160; in "1920x1080p" the "1080p" is no number, but the word
// search finds "1080".
std::optional<std::uint32_t> resolution_class(std::string_view text) {
  const std::string lowered = lowercase_unicode(trim_unicode(text));
  const std::size_t x = lowered.find('x');
  const std::size_t times = lowered.find(kTimesSign);
  std::size_t after = std::string::npos;
  // Takes whichever separator comes first, the letter or the sign. The sign is two bytes long in
  // UTF-8, hence the different step past it.
  if (x != std::string::npos && (times == std::string::npos || x < times)) {
    after = x + 1;
  } else if (times != std::string::npos) {
    after = times + kTimesSign.size();
  }
  if (after != std::string::npos) {
    // A number here settles the matter even when it has no class: "640x480" returns none without
    // trying the words.
    if (const auto n = parse_u32(trim_unicode(std::string_view(lowered).substr(after)))) return class_of_height(*n);
  }
  const auto has = [&](std::string_view k) { return lowered.find(k) != std::string::npos; };
  // Checked from the highest class down, so a text naming both "4k" and "1080" counts as 2160.
  if (has("4k") || has("uhd") || has("2160")) return 2160;
  if (has("2k") || has("qhd") || has("1440")) return 1440;
  if (has("full hd") || has("fhd")) return 1080;
  if (has("1080")) return 1080;
  if (has("720")) return 720;
  return std::nullopt;
}

// An item without a resolution matches no filter. A filter with a class compares classes, so "4K"
// accepts "3840x2160"; one without, such as "640x480", must equal the item's text exactly.
bool resolution_matches(const sources::CatalogWallpaper& item, std::string_view filter) {
  if (!item.resolution) return false;
  if (const auto wanted = resolution_class(filter)) return resolution_class(*item.resolution) == wanted;
  return *item.resolution == filter;
}

Result<nlohmann::json> catalog_list_sources(const sources::CatalogState& state) {
  // Held until the reply is built, as the infos are read from the registry itself.
  const auto registry_lock = state.read_registry();
  return nlohmann::json(sources::source_infos_json(state.registry().infos()));
}

void start_catalog_search(const sources::CatalogState& state, const CatalogRuntime& runtime, std::string_view source,
                          std::string query, std::optional<std::uint32_t> page,
                          std::optional<std::string> resolution, CatalogDone done, SearchLimits limits) {
  if (source == kAllSources) {
    search_all_sources(state, runtime, std::move(query), page, std::move(resolution), limits.each_of_all,
                       std::move(done));
    return;
  }
  sources::acquire_source_when_free(
      state, source, runtime.timer,
      [rt = runtime, query = std::move(query), page, resolution = std::move(resolution), limit = limits.one_source,
       done = std::move(done)](sources::AcquiredSource acquired) mutable {
        // A source that could not be acquired answers with that error, and no search is started.
        if (!acquired) {
          done(std::unexpected(acquired.error()));
          return;
        }
        const std::string id = (*acquired)->id();
        search_within(rt, *acquired, std::move(query), page, limit,
                      [id, resolution = std::move(resolution), done = std::move(done)](auto result) {
                        // Same two layers as in branch_page, but a timeout or failure is answered
                        // as an error here, as there are no other sources whose items could still
                        // be shown.
                        if (!result) {
                          log::warn(kSourcesTarget, "Search timed out after 60s", {{"source", id}});
                          done(fail_message(source_error_message(SourceError::timeout())));
                          return;
                        }
                        if (!*result) {
                          done(std::unexpected(AppError(result->error())));
                          return;
                        }
                        (*result)->items = filtered(std::move((*result)->items), resolution);
                        done(nlohmann::json(sources::source_page_json(**result)));
                      });
      });
}

void start_catalog_get_featured(const sources::CatalogState& state, const CatalogRuntime& runtime,
                                std::string_view source, CatalogDone done) {
  if (source != kAllSources) {
    sources::acquire_source_when_free(state, source, runtime.timer,
                                      [rt = runtime, done = std::move(done)](sources::AcquiredSource acquired) {
                                        // Each path below calls done once and then returns, which
                                        // a caller waiting in answer_of relies on.
                                        if (!acquired) {
                                          done(std::unexpected(acquired.error()));
                                          return;
                                        }
                                        rt.run_blocking([src = *acquired, done] {
                                          auto items = src->get_featured();
                                          // A failure is the whole answer for a single source,
                                          // while the walk over all sources skips it.
                                          if (!items) {
                                            done(std::unexpected(AppError(items.error())));
                                            return;
                                          }
                                          done(nlohmann::json(sources::wallpapers_json(*items)));
                                        });
                                      });
    return;
  }
  std::vector<std::shared_ptr<const sources::WallpaperSource>> listed;
  std::shared_ptr<sources::RateLimiter> limiter;
  {
    // Released at the end of this block: the walk goes on in callbacks after this function has
    // returned, with its own copies of the list and the limiter.
    const auto registry_lock = state.read_registry();
    listed = state.registry().all();
    limiter = state.registry().limiter();
  }
  featured_from(std::move(listed), 0, std::move(limiter), runtime,
                std::make_shared<std::vector<sources::CatalogWallpaper>>(), std::move(done));
}

Result<nlohmann::json> catalog_search(const sources::CatalogState& state, shell::WorkerPools& pools,
                                      std::string_view source, std::string_view query,
                                      std::optional<std::uint32_t> page, std::optional<std::string> resolution,
                                      SearchLimits limits) {
  return answer_of([&](CatalogDone done) {
    // The references captured here are used only while answer_of calls this function. The runtime
    // is a temporary, so the steps that run later work on copies of it.
    start_catalog_search(state, pool_runtime(pools), source, std::string(query), page, std::move(resolution),
                         std::move(done), limits);
  });
}

Result<nlohmann::json> catalog_get_featured(const sources::CatalogState& state, shell::WorkerPools& pools,
                                            std::string_view source) {
  return answer_of([&](CatalogDone done) { start_catalog_get_featured(state, pool_runtime(pools), source, std::move(done)); });
}

}  // namespace calyvane::commands
