/*
 * Tests searching, featuring and listing wallpapers across several sources, with ScriptedSource
 * answering in place of real sites. The search and featured tests build a Catalog, which registers
 * the sources, lends its worker pools to the queries and remembers the order in which the registry
 * lists the sources, since merged results follow that order. A source's failure or hang is set
 * before the search that should meet it. The rate-limit test goes through the whole shell instead
 * and creates its limiter without the virtual clock.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <iostream>
#include <mutex>
#include <thread>

#include "commands/catalog.hpp"
#include "platform/sim/virtual_clock.hpp"
#include "support/command_harness.hpp"
#include "support/log_capture.hpp"

namespace calyvane::commands {
namespace {

using sources::CatalogWallpaper;
using sources::SourcePage;
using sources::SourceResult;

// A source answering from memory: items, a failure, or a search that runs
// until it is stopped.
class ScriptedSource : public sources::WallpaperSource {
 public:
  // Each resolution becomes one item whose id is the source id plus its position, so {"1920x1080",
  // "4k"} for "alpha" gives alpha-0 and alpha-1, and a test can tell from an id alone which item
  // survived.
  ScriptedSource(std::string id, std::vector<std::string> resolutions) : id_(std::move(id)) {
    for (std::size_t i = 0; i < resolutions.size(); ++i) {
      CatalogWallpaper w;
      w.id = id_ + "-" + std::to_string(i);
      w.source = id_;
      w.resolution = resolutions[i];
      items_.push_back(w);
    }
  }
  std::optional<SourceError> failure;
  bool hangs = false;
  // Both members are mutable because search() is const yet records its calls; the lock keeps the
  // record whole when searches of one source overlap on different workers.
  mutable std::mutex mu;
  mutable std::vector<std::pair<std::string, std::optional<std::uint32_t>>> searches;

  std::string id() const override { return id_; }
  std::string name() const override { return "Name " + id_; }
  std::string base_url() const override { return "https://" + id_ + ".test"; }
  SourceResult<SourcePage> search(std::string_view q, std::optional<std::uint32_t> page,
                                  std::stop_token stop) const override {
    {
      std::lock_guard lock(mu);
      searches.emplace_back(std::string(q), page);
    }
    if (hangs) {
      std::mutex m;
      std::condition_variable_any cv;
      std::unique_lock lock(m);
      // The predicate is constantly false and nobody notifies this local variable, so only a stop
      // request ends the wait. A caller that never asks for the stop would hang here.
      cv.wait(lock, stop, [] { return false; });
      return std::unexpected(SourceError::timeout());
    }
    if (failure) return std::unexpected(*failure);
    SourcePage p;
    p.items = items_;
    // Values that no merge would produce: a search of this one source must hand on 7 and 99
    // unchanged, while a search of "all" works out its own next page and drops the total.
    p.next_page = 7;
    p.total = 99;
    return p;
  }
  SourceResult<sources::WallpaperDetails> get_details(std::string_view, std::stop_token) const override {
    return std::unexpected(SourceError::not_found("x"));
  }
  bool health_check(std::stop_token) const override { return true; }
  std::map<std::string, std::string> download_headers(std::string_view, std::stop_token) const override { return {}; }
  sources::SourceInfo info() const override { return {id_, name(), base_url(), "about " + id_, true}; }

 private:
  std::string id_;
  std::vector<CatalogWallpaper> items_;
};

struct Catalog {
  // Members are built in the order of declaration, so the clock has to stand before the state
  // whose rate limiter is created from it.
  sim::VirtualClock clock;
  sources::CatalogState state{sources::RateLimiter::create(clock)};
  shell::WorkerPools pools{{2, 6}};
  std::vector<std::shared_ptr<ScriptedSource>> listed;  // in the map's order

  explicit Catalog(std::vector<std::shared_ptr<ScriptedSource>> s) {
    for (auto& src : s) state.registry().insert(src);
    // The registry decides the order of its sources, not the order of insertion here, so the
    // scripted sources are matched by id and listed again as the registry returns them.
    for (const auto& src : state.registry().all())
      for (auto& mine : s)
        if (mine->id() == src->id()) listed.push_back(mine);
  }
  nlohmann::json search(std::string_view source, std::optional<std::uint32_t> page = {},
                        std::optional<std::string> resolution = {}) {
    // The limit for each source is cut to 1500 ms so that a hanging source ends its test quickly.
    auto r = catalog_search(state, pools, source, "q", page, resolution, SearchLimits{.each_of_all = std::chrono::milliseconds(1500)});
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
    // An unexpected error has already been recorded as a test failure above; the null JSON only
    // lets the caller carry on.
    return r ? *r : nlohmann::json();
  }
};

// Keeps the order of the items, so comparing the result checks the merge order as well as the
// contents.
std::vector<std::string> ids(const nlohmann::json& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i["id"]);
  return out;
}

TEST(CatalogResolutionTest, ClassesByHeightThenKeywords) {
  // The height after the "x" is rounded down to a known class: "1080x1920" has height 1920, which
  // reaches 1440 but not 2160. The width may be missing, and spaces or a plus sign around the
  // height do no harm. Keywords are matched without regard to case, but a bare "HD" names no
  // class.
  const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> cases = {
      {"1920x1080", 1080}, {"3840 \xC3\x97 2160", 2160}, {"2560X1440", 1440}, {"1280x720", 720},
      {"640x480", std::nullopt},  // a number decides; keywords are not asked
      {"4K UHD", 2160},    {"Full HD", 1080},  {"1080p", 1080},     {"max 4k", 2160},
      {"HD", std::nullopt}, {"1080x1920", 1440}, {"  x +2160 ", 2160}, {"QHD", 1440},
      {"720x99999999999", 720},  // overflow: not a number, so "720" is found
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(resolution_class(text), want) << text;
}

TEST(CatalogResolutionTest, FilterWithoutClassComparesBytes) {
  CatalogWallpaper hd, lower, none, empty;
  hd.resolution = "HD";
  lower.resolution = "hd";
  empty.resolution = "";
  EXPECT_TRUE(resolution_matches(hd, "HD"));
  // "HD" has no class, so the filter falls back to the exact text and even a difference in case is
  // a mismatch.
  EXPECT_FALSE(resolution_matches(lower, "HD"));
  EXPECT_FALSE(resolution_matches(none, "HD"));
  EXPECT_TRUE(resolution_matches(empty, ""));
  EXPECT_FALSE(resolution_matches(hd, ""));
  CatalogWallpaper fhd;
  fhd.resolution = "Full HD";
  // A filter with a class compares classes, so "Full HD" matches "1920x1080" although the texts
  // share nothing; an item without a resolution cannot match.
  EXPECT_TRUE(resolution_matches(fhd, "1920x1080"));
  EXPECT_FALSE(resolution_matches(none, "1920x1080"));
}

TEST(CatalogSearchTest, AllMergesInListedOrderAndSetsNextPage) {
  Catalog c({std::make_shared<ScriptedSource>("alpha", std::vector<std::string>{"1920x1080", "4k"}),
             std::make_shared<ScriptedSource>("beta", std::vector<std::string>{"1280x720"})});
  const auto page = c.search("all");
  std::vector<std::string> want;
  // With alpha listed first this gives alpha-0, alpha-1, beta-0; with beta first, beta-0 comes
  // ahead. Either is right as long as it follows the registry.
  for (const auto& s : c.listed)
    for (std::size_t i = 0; i < (s->id() == "alpha" ? 2u : 1u); ++i) want.push_back(s->id() + "-" + std::to_string(i));
  EXPECT_EQ(ids(page["items"]), want);
  EXPECT_EQ(page["nextPage"], 2);
  EXPECT_FALSE(page.contains("total"));
  EXPECT_FALSE(page.contains("error"));
  // The next page is the requested page plus one, and a missing page counts as the first: none
  // gives 2, and 3 gives 4.
  EXPECT_EQ(c.search("all", 3)["nextPage"], 4);
  // The filter applies after the merge decided on the next page.
  const auto filtered = c.search("all", std::nullopt, "3840x2160");
  EXPECT_EQ(ids(filtered["items"]), std::vector<std::string>{"alpha-1"});
  const auto empty = c.search("all", std::nullopt, "7680x4320");  // class 2160
  EXPECT_EQ(ids(empty["items"]), std::vector<std::string>{"alpha-1"});
  const auto none = c.search("all", std::nullopt, "5K");
  EXPECT_TRUE(none["items"].empty());
  // A page emptied by the filter still points onward, because later pages may hold matches; it is
  // not an error either.
  EXPECT_EQ(none["nextPage"], 2);
  EXPECT_FALSE(none.contains("error"));
}

TEST(CatalogSearchTest, AllWithOneFailingAndOneSlowSource) {
  auto good = std::make_shared<ScriptedSource>("good", std::vector<std::string>{"1080p"});
  auto bad = std::make_shared<ScriptedSource>("bad", std::vector<std::string>{});
  bad->failure = SourceError::http("HTTP 503");
  {
    testing::LogCapture logs;
    Catalog c({good, bad});
    const auto page = c.search("all");
    EXPECT_EQ(ids(page["items"]), std::vector<std::string>{"good-0"});
    // One source's failure is only logged as long as another delivers items; the caller sees an
    // ordinary page.
    EXPECT_FALSE(page.contains("error"));
    EXPECT_EQ(logs.messages(log::Level::Warn, "calyvane_lib::services::sources"),
              std::vector<std::string>{"Search failed for source"});
  }
  {
    // The slow branch is abandoned; the other delivered nothing, so the
    // page carries the time-out.
    testing::LogCapture logs;
    auto slow = std::make_shared<ScriptedSource>("slow", std::vector<std::string>{});
    slow->hangs = true;
    // This source succeeds but has no items, which separates "answered with nothing" from
    // "failed": the page has no next page, yet its error comes from the slow source alone.
    auto empty = std::make_shared<ScriptedSource>("empty", std::vector<std::string>{});
    Catalog c({slow, empty});
    const auto page = c.search("all");
    EXPECT_TRUE(page["items"].empty());
    EXPECT_FALSE(page.contains("nextPage"));
    EXPECT_EQ(page["error"], "Request timed out");
    // The wording does not follow the limit passed in: the branch was given 1500 ms here, and the
    // message still says 10s.
    EXPECT_EQ(logs.messages(log::Level::Warn, "calyvane_lib::services::sources"),
              std::vector<std::string>{"Search timed out after 10s"});
  }
}

TEST(CatalogSearchTest, AllJoinsDistinctErrorsAndFoldsRepeats) {
  auto a = std::make_shared<ScriptedSource>("a", std::vector<std::string>{});
  auto b = std::make_shared<ScriptedSource>("b", std::vector<std::string>{});
  // The two errors differ in their argument but produce the same user text, and it is the text
  // that is compared when repeats are folded.
  a->failure = SourceError::not_found("x");
  b->failure = SourceError::not_found("y");
  Catalog same({a, b});
  EXPECT_EQ(same.search("all")["error"], "Wallpaper not found");
  b->failure = SourceError::parse("bad");
  Catalog diff({a, b});
  std::string want;
  // Distinct messages are joined with "; " in the order of the registry, so the expected text is
  // built from listed rather than from a fixed order.
  for (const auto& s : diff.listed) want += (want.empty() ? "" : "; ") + source_error_message(*s->failure);
  EXPECT_EQ(diff.search("all")["error"], want);
}

TEST(CatalogSearchTest, OneSourcePassesItsPageAndFailsWithItsMessage) {
  auto a = std::make_shared<ScriptedSource>("alpha", std::vector<std::string>{"1920x1080", "720p"});
  Catalog c({a});
  // The filter "FHD" has class 1080, so it keeps alpha-0 and drops the "720p" item, while the
  // source's own next page and total stay as they were.
  const auto page = catalog_search(c.state, c.pools, "alpha", " raw query ", std::nullopt, "FHD");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(ids((*page)["items"]), std::vector<std::string>{"alpha-0"});
  EXPECT_EQ((*page)["nextPage"], 7);
  EXPECT_EQ((*page)["total"], 99);
  // The query reaches the source with its spaces, and a missing page stays missing instead of
  // becoming 1.
  EXPECT_EQ(a->searches.back(), (std::pair<std::string, std::optional<std::uint32_t>>{" raw query ", std::nullopt}));
  a->failure = SourceError::not_found("x");
  EXPECT_EQ(catalog_search(c.state, c.pools, "alpha", "q", 1, {}).error().text(), "Wallpaper not found");
  // Only lower-case "all" asks for the merged search; "All" is looked up as a source id and not
  // found.
  EXPECT_EQ(catalog_search(c.state, c.pools, "All", "q", 1, {}).error().text(), "Source not found: All");
}

TEST(CatalogSearchTest, OneSourceSearchIsBoundInTime) {
  testing::LogCapture logs;
  auto slow = std::make_shared<ScriptedSource>("slow", std::vector<std::string>{});
  slow->hangs = true;
  Catalog c({slow});
  const auto started = std::chrono::steady_clock::now();
  // The source waits until it is stopped, so without this limit the call would not return. The ten
  // seconds checked below leave ample room for a slow machine.
  const auto r = catalog_search(c.state, c.pools, "slow", "q", std::nullopt, std::nullopt,
                                SearchLimits{.one_source = std::chrono::milliseconds(300)});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), source_error_message(SourceError::timeout()));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(logs.messages(log::Level::Warn, "calyvane_lib::services::sources"),
            std::vector<std::string>{"Search timed out after 60s"});
}

// 40 searches of one site at once: 30 pass, the other 10 wait for their
// slots (the last one 20 s), and none of the waits holds one of the two
// task workers, so an unrelated command answers at once.
TEST(CatalogRateLimitTest, WaitingSearchesHoldNoWorker) {
  using namespace std::chrono_literals;
  // Declared outside the block so that the futures outlive the harness and can be checked after
  // the application has ended.
  std::vector<std::future<shell::CommandAnswer>> searches;
  {
    testing::CommandHarness h;
    auto state = std::make_shared<sources::CatalogState>(sources::RateLimiter::create());
    state->registry().insert(std::make_shared<ScriptedSource>("motionbgs", std::vector<std::string>{"1080p"}));
    h.shell().state().manage(state);
    for (int i = 0; i < 40; ++i) {
      searches.push_back(h.shell().invoke("settings", "catalog_search", {{"source", "motionbgs"}, {"query", "q"}}));
    }
    const auto asked = std::chrono::steady_clock::now();
    auto list = h.shell().invoke("settings", "catalog_list_sources", nlohmann::json::object());
    // A bounded wait turns a blocked command into a test failure instead of a test run that hangs.
    ASSERT_EQ(list.wait_for(10s), std::future_status::ready) << "the list waited behind the searches' slots";
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
    ::testing::Test::RecordProperty("list_sources_ms", static_cast<int>(took.count()));
    std::cout << "catalog_list_sources beside 40 searches answered in " << took.count() << " ms\n";
    EXPECT_LT(took, 5s);
    EXPECT_TRUE(list.get().ok);

    // The quota itself still holds: 30 answers now, the rest later.
    std::size_t answered = 0;
    // Polls for about a second. The count starts again from zero in each round because all 40
    // futures are looked at again; adding to the old count would count the same answer twice.
    for (int i = 0; i < 100 && answered < 30; ++i) {
      std::this_thread::sleep_for(10ms);
      answered = 0;
      for (auto& f : searches) answered += f.wait_for(0s) == std::future_status::ready;
    }
    EXPECT_EQ(answered, 30u);
  }
  // The application ended with searches still waiting: each one is
  // answered all the same.
  for (auto& f : searches) {
    // Only the arrival of an answer is checked, not its content: a search cut off by shutdown may
    // answer with an error, but its caller must not be left waiting.
    ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
  }
}

TEST(CatalogFeaturedTest, AllTakesFourPerSourceAndSkipsFailures) {
  auto ten = std::make_shared<ScriptedSource>("ten", std::vector<std::string>(10, "x"));
  auto bad = std::make_shared<ScriptedSource>("bad", std::vector<std::string>{});
  bad->failure = SourceError::http("down");
  Catalog c({ten, bad});
  const auto all = catalog_get_featured(c.state, c.pools, "all");
  ASSERT_TRUE(all.has_value());
  // The failing source is left out without an error, and ten items are cut to the first four.
  // ScriptedSource shows its items only through search(), so the featured list is drawn from
  // there.
  EXPECT_EQ(ids(*all), (std::vector<std::string>{"ten-0", "ten-1", "ten-2", "ten-3"}));
  // Asked for by its own id, a source is not cut to four items, and its failure is returned
  // instead of skipped.
  EXPECT_EQ(catalog_get_featured(c.state, c.pools, "ten")->size(), 10u);
  EXPECT_EQ(catalog_get_featured(c.state, c.pools, "bad").error().text(), source_error_message(*bad->failure));

  const auto list = catalog_list_sources(c.state);
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 2u);
  // Listing runs no search, so the source whose searches fail is still shown as available.
  for (const auto& info : *list) {
    EXPECT_EQ(info["available"], true);
    EXPECT_TRUE(info.contains("description"));
  }
}

}  // namespace
}  // namespace calyvane::commands
