/*
 * Checks the parts that the searches share: the JSON form of a page, the bounded cache, and the
 * helpers for cache keys, durations and query encoding. The cache has two limits, one on entries
 * and one on bytes, and both are tested through its size after a run of puts. Pages go in whole
 * and come out as copies, so callers cannot change what is stored.
 */
#include "services/youtube/search_results.hpp"

#include <gtest/gtest.h>

namespace calyvane {
namespace {

TEST(SearchPageJson, PresenceRulesOfEachPageForm) {
  SearchItem bare{"v1", "", "Unknown", std::nullopt, "", std::nullopt, std::nullopt};
  SearchItem full{"v2", "Title", "Chan", "UC1", "https://t/2.jpg", "2024-01-02", "PT1M2S"};
  // keyless_page stores the page it builds, so even this JSON test needs a cache.
  SearchCache cache;
  struct Case {
    SearchPage page;
    std::string json;
  };
  // There are two kinds of empty member. nextPageToken and an item's channelId, publishedAt and
  // duration are written as null, while error, noApiKey and noApiMode are left out when unset. The
  // comparison is on text, so the order of members is fixed as well.
  const Case cases[] = {
      {SearchPage{}, R"({"items":[],"nextPageToken":null,"totalResults":0})"},
      {error_page("[E_QUERY_INVALID]"), R"({"items":[],"nextPageToken":null,"totalResults":0,"error":"[E_QUERY_INVALID]"})"},
      {missing_api_key_page(),
       R"({"items":[],"nextPageToken":null,"totalResults":0,"error":"[E_API_KEY_MISSING]","noApiKey":true})"},
      {keyless_page(cache, "k", {bare, full}),
       R"({"items":[{"videoId":"v1","title":"","channelTitle":"Unknown","channelId":null,"thumbnail":"","publishedAt":null,"duration":null},)"
       R"({"videoId":"v2","title":"Title","channelTitle":"Chan","channelId":"UC1","thumbnail":"https://t/2.jpg","publishedAt":"2024-01-02","duration":"PT1M2S"}],)"
       R"("nextPageToken":null,"totalResults":2,"noApiMode":true})"},
      {SearchPage{{full}, "CAUQAA", 1234567, std::nullopt, std::nullopt, std::nullopt},
       R"({"items":[{"videoId":"v2","title":"Title","channelTitle":"Chan","channelId":"UC1","thumbnail":"https://t/2.jpg","publishedAt":"2024-01-02","duration":"PT1M2S"}],)"
       R"("nextPageToken":"CAUQAA","totalResults":1234567})"},
  };
  for (const auto& c : cases) EXPECT_EQ(search_page_to_json(c.page).dump(), c.json);
  EXPECT_EQ(cache.get("k")->total_results, 2u) << "the keyless page was stored";
}

TEST(SearchCache, The102ndKeyLeaves52AndLookupsAreCopies) {
  SearchCache cache;
  // 101 pages fit without any eviction, because the check runs before the insert and acts only
  // above 100 entries.
  for (int i = 0; i < 101; ++i) cache.put("q" + std::to_string(i), SearchPage{});
  EXPECT_EQ(cache.size(), 101u);
  cache.put("q101", SearchPage{});
  // The put finds 101 entries, removes 50 and adds its own: 101 - 50 + 1 = 52.
  EXPECT_EQ(cache.size(), 52u);
  EXPECT_TRUE(cache.get("q101").has_value());

  // A key already present, in a full cache: the eviction happens all the same.
  SearchCache full;
  for (int i = 0; i < 101; ++i) full.put("q" + std::to_string(i), SearchPage{});
  // This put evicts as well and leaves 52 entries. The loop after it fills the cache up to 101
  // again, with names taken from the growing size so that none repeats.
  full.put("again", SearchPage{});
  while (full.size() < 101) full.put("more" + std::to_string(full.size()), SearchPage{});
  full.put("again", error_page("x"));
  // 50 went first; whether "again" was among them decides the one more.
  EXPECT_TRUE(full.size() == 51u || full.size() == 52u) << full.size();
  EXPECT_EQ(full.get("again")->error, "x");

  auto copy = full.get("again");
  // Changes the caller's copy; the stored page must still say "x".
  copy->error = "changed";
  EXPECT_EQ(full.get("again")->error, "x");
}

// Long pages cannot pile up: the pages together stay within the byte
// budget, the newest page is kept, and one larger than the budget is not.
TEST(SearchCache, PagesTogetherStayWithinTheByteBudget) {
  // Builds a page whose size is ruled by its title, so a test can choose roughly how many bytes an
  // entry takes.
  const auto page_of = [](std::size_t title_bytes) {
    SearchPage p;
    p.items.push_back(SearchItem{"id", std::string(title_bytes, 't'), "c", std::nullopt, "", std::nullopt, std::nullopt});
    return p;
  };
  SearchCache cache;
  for (int i = 0; i < 40; ++i) {
    cache.put("big" + std::to_string(i), page_of(1 << 20));
    EXPECT_LE(cache.bytes(), kSearchCacheMaxBytes);
    EXPECT_TRUE(cache.get("big" + std::to_string(i)).has_value()) << i;
  }
  // Forty pages of about 1 MiB are far below the entry limit, so it is the byte budget that has
  // removed the older ones.
  EXPECT_LT(cache.size(), 16u);
  // The title alone is as large as the budget, and the other fields push the page over it. It is
  // not stored, even though the newest page is otherwise kept.
  cache.put("huge", page_of(kSearchCacheMaxBytes));
  EXPECT_FALSE(cache.get("huge").has_value());
  EXPECT_LE(cache.bytes(), kSearchCacheMaxBytes);

  // Replacing a page gives its room back.
  SearchCache one;
  one.put("k", page_of(1000));
  const std::size_t first = one.bytes();
  one.put("k", page_of(10));
  EXPECT_EQ(one.size(), 1u);
  // If the old page's bytes were not taken off on replacement, the count would grow here, and the
  // cache would in time evict pages for room that nobody uses.
  EXPECT_LT(one.bytes(), first);
}

TEST(SearchKeysAndDurations, Forms) {
  EXPECT_EQ(prefixed_cache_key("noapi", trim_query("  lofi \t"), 50), "noapi_lofi_50");
  // The literal is split before "20" because a hex escape takes in all the hex digits that follow
  // it, so "\x1f20" would be read as one oversized character.
  EXPECT_EQ(api_cache_key(trim_query(" lofi "), std::string("TOKEN"), 20), "lofi\x1fTOKEN\x1f" "20");
  EXPECT_EQ(api_cache_key("lofi", std::nullopt, 20), api_cache_key("lofi", std::string(""), 20));
  // Hours appear only when there is at least one, while minutes and seconds are written even when
  // zero: 3599 gives "PT59M59S" and 3600 gives "PT1H0M0S". The last row is the largest 32-bit
  // value.
  const std::pair<std::uint32_t, const char*> durations[] = {
      {0, "PT0M0S"},        {59, "PT0M59S"},           {3599, "PT59M59S"},
      {3600, "PT1H0M0S"},   {3725, "PT1H2M5S"},        {86399, "PT23H59M59S"},
      {4294967295u, "PT1193046H28M15S"},
  };
  for (auto [s, text] : durations) EXPECT_EQ(seconds_to_iso_duration(s), text) << s;
  // Letters and "~-._" stay as they are. A blank becomes %20 and not "+", and é is encoded byte by
  // byte.
  EXPECT_EQ(encode_query_component("a b&c ~-._/é"), "a%20b%26c%20~-._%2F%C3%A9");
}

}  // namespace
}  // namespace calyvane
