/*
 * Runs youtube_search_no_api with a fake yt-dlp and checks the arguments it is started with, the
 * items made from its output, the caching and the error pages. A FakeYtdlpScope chooses what the
 * fake does by scenario name and gives back the arguments it received, so empty arguments show
 * that no process was started. The fixture supplies the path of the fake and a thumbnail origin,
 * and its state carries the cache from one search to the next.
 */
#include "services/youtube/keyless_search.hpp"

#include <gtest/gtest.h>

#include "support/fake_ytdlp.hpp"
#include "support/log_capture.hpp"

namespace calyvane {
namespace {

using testing::FakeYtdlpScope;

// The state keeps a plain pointer to common, so the fixture has to outlive any search made through
// its state, and a copied fixture would share a state that points into the first one.
struct KeylessFixture {
  YtdlpCommonArgs common{std::string("/nonexistent")};
  std::shared_ptr<YouTubeState> state;
  explicit KeylessFixture(std::optional<std::filesystem::path> ytdlp = testing::fake_ytdlp_path()) {
    SearchOrigins origins;
    origins.youtube_thumbnails = "https://thumbs.test";
    state = std::make_shared<YouTubeState>(ytdlp, std::nullopt, origins);
    state->ytdlp_common = &common;
  }
};

TEST(KeylessSearch, EntriesBecomeItemsWithTheirFallbacks) {
  KeylessFixture f;
  FakeYtdlpScope fake("search");
  testing::LogCapture logs;
  auto page = youtube_search_no_api(*f.state, "  lofi  ", 50);
  EXPECT_EQ(fake.args(), (std::vector<std::string>{"--dump-json", "--flat-playlist", "--no-warnings", "ytsearch50:lofi"}));
  // The third entry shows the last fallbacks: a channel called "Unknown", and a thumbnail address
  // built from the configured origin and the video id.
  const std::vector<SearchItem> expected = {
      {"aaaaaaaaaa1", "Lofi one", "Beats", "UCb", "https://thumbs.test/1.jpg", "2024-01-17", "PT3M32S"},
      {"aaaaaaaaaa2", "", "X", std::nullopt, "https://thumbs.test/2.jpg", "2024", "PT0M0S"},
      {"aaaaaaaaaa3", "", "Unknown", std::nullopt, "https://thumbs.test/vi/aaaaaaaaaa3/mqdefault.jpg", std::nullopt,
       std::nullopt},
  };
  EXPECT_EQ(page.items, expected);
  EXPECT_EQ(page.total_results, 3u);
  EXPECT_EQ(page.no_api_mode, true);
  EXPECT_EQ(page.next_page_token, std::nullopt);
  auto info = logs.messages(log::Level::Info, "YTDLP");
  // Four documents were read but three items came out, so the log counts before entries without a
  // usable id are dropped.
  EXPECT_NE(std::find(info.begin(), info.end(), "📊 Found 4 video(s)"), info.end()) << "documents before the id check";

  // The second time it comes from the cache: yt-dlp does not run.
  FakeYtdlpScope silent("private");
  EXPECT_EQ(youtube_search_no_api(*f.state, "lofi", 50), page);
  EXPECT_TRUE(silent.args().empty());
}

TEST(KeylessSearch, APageHoldsAtMostTheCountAskedFor) {
  KeylessFixture f;
  FakeYtdlpScope fake("search");  // prints three results whatever it is asked
  auto page = youtube_search_no_api(*f.state, "lofi", 2);
  ASSERT_EQ(page.items.size(), 2u);
  EXPECT_EQ(page.items[1].video_id, "aaaaaaaaaa2");
  // The total is the number of items kept after the cut, not the three results printed.
  EXPECT_EQ(page.total_results, 2u);
  EXPECT_EQ(f.state->search_cache.get("noapi_lofi_2"), page);
}

TEST(KeylessSearch, QueryLimitsAndFailuresAreUncachedErrorPages) {
  KeylessFixture f;
  FakeYtdlpScope fake("search");
  EXPECT_EQ(youtube_search_no_api(*f.state, " \t ", std::nullopt).error, "[E_QUERY_INVALID]");
  // None of these characters may reach the command line, so the query is refused before a process
  // starts.
  for (const char* bad : {"a&b", "a;b", "a|b", "$x", "a`b"}) {
    EXPECT_EQ(youtube_search_no_api(*f.state, bad, std::nullopt).error, "[E_QUERY_INVALID]") << bad;
  }
  EXPECT_TRUE(fake.args().empty()) << "nothing was started";
  // "ytsearch20:" takes 11 bytes, so 490 letters make an expression of 501 and 489 make exactly
  // 500. The prefix counts towards the limit.
  EXPECT_EQ(youtube_search_no_api(*f.state, std::string(490, 'q'), 20).error, "[E_QUERY_INVALID]");
  EXPECT_EQ(youtube_search_no_api(*f.state, std::string(489, 'q'), 20).error, std::nullopt);
  EXPECT_EQ(fake.args().back(), "ytsearch20:" + std::string(489, 'q'));

  {
    FakeYtdlpScope failing("unavailable");
    EXPECT_EQ(youtube_search_no_api(*f.state, "gone", std::nullopt).error, "[E_YT_UNAVAILABLE]");
  }
  // With no count given the key ends in 20, the default.
  EXPECT_FALSE(f.state->search_cache.get("noapi_gone_20").has_value());
  KeylessFixture none(std::nullopt);
  EXPECT_EQ(youtube_search_no_api(*none.state, "lofi", std::nullopt).error, "[E_YTDLP_NOT_FOUND]");
}

}  // namespace
}  // namespace calyvane
