/*
 * Builds the result pages of video searches, writes them as JSON and keeps pages in a
 * memory-bounded cache. A keyless search hands its items to keyless_page, which stores the
 * finished page under a key built beforehand; search_cache_get_prefixed finds it again only for
 * the same prefix, query and count. The error forms are plain values and touch no cache. A store
 * changes the map and the byte total together, so it needs the owner's lock for writing, while a
 * lookup changes neither.
 */
#include "services/youtube/search_results.hpp"

#include <fmt/format.h>

#include "core/json_member.hpp"
#include "core/percent_encode.hpp"

namespace calyvane {

namespace {

// A fixed ASCII set, independent of the locale and well defined for negative char values, so bytes
// of UTF-8 text are never taken for blanks.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The SplitMix64 step. Each operation can be undone, so two different inputs never give the same
// output, while a change in one bit spreads over the whole word.
std::uint64_t mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

}  // namespace

nlohmann::ordered_json search_item_to_json(const SearchItem& item) {
  return nlohmann::ordered_json{{"videoId", item.video_id},         {"title", item.title},
                                {"channelTitle", item.channel_title}, {"channelId", json_or_null(item.channel_id)},
                                {"thumbnail", item.thumbnail},        {"publishedAt", json_or_null(item.published_at)},
                                {"duration", json_or_null(item.duration)}};
}

nlohmann::ordered_json search_page_to_json(const SearchPage& page) {
  nlohmann::ordered_json items = nlohmann::ordered_json::array();
  for (const auto& item : page.items) items.push_back(search_item_to_json(item));
  nlohmann::ordered_json out{{"items", std::move(items)},
                             {"nextPageToken", json_or_null(page.next_page_token)},
                             {"totalResults", page.total_results}};
  // These tests ask whether a value is present, not whether it is true: a flag set to false is
  // still written, as false.
  if (page.no_api_mode) out["noApiMode"] = *page.no_api_mode;
  if (page.error) out["error"] = *page.error;
  if (page.no_api_key) out["noApiKey"] = *page.no_api_key;
  return out;
}

SearchPage error_page(std::string text) {
  SearchPage page;
  page.error = std::move(text);
  return page;
}

SearchPage missing_api_key_page() {
  SearchPage page = error_page("[E_API_KEY_MISSING]");
  page.no_api_key = true;
  return page;
}

// 3725 s gives h = 1, m = 125 / 60 = 2 and r = 5, so "PT1H2M5S"; 59 s gives "PT0M59S", and exactly
// 3600 s "PT1H0M0S".
std::string seconds_to_iso_duration(std::uint32_t s) {
  const std::uint32_t h = s / 3600, m = (s % 3600) / 60, r = s % 60;
  if (s >= 3600) return fmt::format("PT{}H{}M{}S", h, m, r);
  return fmt::format("PT{}M{}S", m, r);
}

std::size_t search_page_bytes(const SearchPage& page) {
  const auto text = [](const std::optional<std::string>& s) { return s ? s->size() : 0; };
  std::size_t n = sizeof(SearchPage) + text(page.next_page_token) + text(page.error);
  for (const auto& item : page.items) {
    n += sizeof(SearchItem) + item.video_id.size() + item.title.size() + item.channel_title.size() +
         text(item.channel_id) + item.thumbnail.size() + text(item.published_at) + text(item.duration);
  }
  return n;
}

// Two draws of the random device fill the low and the high half of the 64-bit seed.
SearchCache::SearchCache(std::size_t max_bytes)
    : max_bytes_(max_bytes),
      pages_(0, SeededHash{std::random_device{}() ^ (std::uint64_t{std::random_device{}()} << 32)}) {}

std::size_t SearchCache::SeededHash::operator()(const std::string& key) const {
  return static_cast<std::size_t>(mix(std::hash<std::string>{}(key) ^ seed));
}

std::optional<SearchPage> SearchCache::get(const std::string& key) const {
  auto it = pages_.find(key);
  if (it == pages_.end()) return std::nullopt;
  return *it->second.page;
}

// The size is subtracted first, because erasing the entry invalidates the iterator it is read
// through.
void SearchCache::erase(std::unordered_map<std::string, Entry, SeededHash>::iterator it) {
  bytes_ -= it->second.bytes;
  pages_.erase(it);
}

// At 101 pages the first loop leaves 51, even when the key is already present and the store would
// only replace a page.
void SearchCache::put(const std::string& key, SearchPage page) {
  if (pages_.size() >= kSearchCacheEvictAt) {
    for (std::size_t i = 0; i < kSearchCacheEvictCount && !pages_.empty(); ++i) erase(pages_.begin());
  }
  // The page it replaces goes first; its room counts for the new one.
  if (auto old = pages_.find(key); old != pages_.end()) erase(old);
  const std::size_t bytes = search_page_bytes(page) + key.size();
  // The old page under this key is already gone here, so an oversized page leaves the key without
  // an entry. Past this test the new page fits into an empty cache, which is why the loop below
  // always makes enough room.
  if (bytes > max_bytes_) return;
  while (!pages_.empty() && bytes_ + bytes > max_bytes_) erase(pages_.begin());
  pages_.emplace(key, Entry{std::make_shared<const SearchPage>(std::move(page)), bytes});
  bytes_ += bytes;
}

// No token and an empty token give the same key.
std::string api_cache_key(std::string_view query, const std::optional<std::string>& page_token, std::uint32_t n) {
  return fmt::format("{}\x1f{}\x1f{}", query, page_token.value_or(""), n);
}

std::string prefixed_cache_key(std::string_view prefix, std::string_view query, std::uint32_t n) {
  return fmt::format("{}_{}_{}", prefix, query, n);
}

std::optional<SearchPage> search_cache_get_prefixed(const SearchCache& cache, std::string_view prefix,
                                                    std::string_view query, std::uint32_t n) {
  return cache.get(prefixed_cache_key(prefix, query, n));
}

SearchPage keyless_page(SearchCache& cache, const std::string& key, std::vector<SearchItem> items) {
  SearchPage page;
  // The count is taken before the items are moved out of the vector.
  page.total_results = static_cast<std::uint32_t>(items.size());
  page.items = std::move(items);
  page.no_api_mode = true;
  // The cache gets its own copy, so the page is answered in full even when it is too large to be
  // kept.
  cache.put(key, page);
  return page;
}

std::string encode_query_component(std::string_view text) { return percent_encode(text); }

// The result is a view into the caller's text and must not outlive it; a text of blanks alone
// gives an empty view.
std::string_view trim_query(std::string_view q) {
  while (!q.empty() && is_space(q.front())) q.remove_prefix(1);
  while (!q.empty() && is_space(q.back())) q.remove_suffix(1);
  return q;
}

}  // namespace calyvane
