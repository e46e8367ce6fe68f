#pragma once
// The answer of every video search (YouTube with a key, without one, and
// RuTube) and the in-memory cache of successful answers that spares a
// repeated search its request or its yt-dlp run.
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

namespace calyvane {

struct SearchItem {
  std::string video_id;
  std::string title;
  std::string channel_title;
  std::optional<std::string> channel_id;
  std::string thumbnail;
  std::optional<std::string> published_at;
  std::optional<std::string> duration;  // ISO 8601, such as PT4M13S

  bool operator==(const SearchItem&) const = default;
};

struct SearchPage {
  std::vector<SearchItem> items;
  std::optional<std::string> next_page_token;
  std::uint32_t total_results = 0;
  std::optional<bool> no_api_mode;
  std::optional<std::string> error;
  std::optional<bool> no_api_key;

  bool operator==(const SearchPage&) const = default;
};

// Items with every key (absent values null); the page with items,
// nextPageToken (null when absent) and totalResults always, noApiMode,
// error and noApiKey only when present, in that order.
nlohmann::ordered_json search_item_to_json(const SearchItem& item);
nlohmann::ordered_json search_page_to_json(const SearchPage& page);

// The page forms besides the API's own answer.
SearchPage error_page(std::string text);
SearchPage missing_api_key_page();

// "PT{m}M{s}S", or "PT{h}H{m}M{s}S" from an hour on.
std::string seconds_to_iso_duration(std::uint32_t seconds);

inline constexpr std::uint32_t kDefaultSearchResults = 20;
inline constexpr std::size_t kSearchCacheEvictAt = 101;
inline constexpr std::size_t kSearchCacheEvictCount = 50;
// What the cached pages may hold in all: the count of pages alone does not
// bound them, since a page may be as long as the count its search asked for.
inline constexpr std::size_t kSearchCacheMaxBytes = 16u * 1024u * 1024u;

// The memory a page holds (its texts and records), roughly.
std::size_t search_page_bytes(const SearchPage& page);

// The cache: at most 101 pages; storing into a cache of 101 first drops 50
// entries in the map's own (randomly seeded) order, neither the oldest nor
// the least used. The pages together stay within `max_bytes`: further
// entries leave (in the same order) to make room, and a page larger than
// the whole budget is not kept. Lookups answer copies. Not locked: its
// owner's lock guards it.
class SearchCache {
 public:
  explicit SearchCache(std::size_t max_bytes = kSearchCacheMaxBytes);

  std::optional<SearchPage> get(const std::string& key) const;
  void put(const std::string& key, SearchPage page);
  std::size_t size() const { return pages_.size(); }
  std::size_t bytes() const { return bytes_; }

 private:
  struct SeededHash {
    std::uint64_t seed;
    std::size_t operator()(const std::string& key) const;
  };
  struct Entry {
    std::shared_ptr<const SearchPage> page;
    std::size_t bytes = 0;
  };
  void erase(std::unordered_map<std::string, Entry, SeededHash>::iterator it);

  std::size_t max_bytes_;
  std::size_t bytes_ = 0;
  std::unordered_map<std::string, Entry, SeededHash> pages_;
};

// The API search's key: query, U+001F, page token (empty when none), U+001F, n.
std::string api_cache_key(std::string_view query, const std::optional<std::string>& page_token, std::uint32_t n);
// prefix, "_", query, "_", n ("noapi_lofi_50").
std::string prefixed_cache_key(std::string_view prefix, std::string_view query, std::uint32_t n);
std::optional<SearchPage> search_cache_get_prefixed(const SearchCache& cache, std::string_view prefix,
                                                    std::string_view query, std::uint32_t n);

// The keyless form (no token, the count as total, noApiMode), stored under
// the key before it is answered.
SearchPage keyless_page(SearchCache& cache, const std::string& key, std::vector<SearchItem> items);

// Without white space at both ends.
std::string_view trim_query(std::string_view query);

// The UTF-8 bytes with letters, digits and "-", ".", "_", "~" kept and every
// other byte as "%XX" (upper-case hex): a blank is "%20", "&" is "%26".
std::string encode_query_component(std::string_view text);

}  // namespace calyvane
