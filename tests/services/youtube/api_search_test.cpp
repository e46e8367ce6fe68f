/*
 * Drives youtube_search against a local scripted HTTP server and checks the requests it sends, the
 * pages it builds and what it keeps in the cache. A test routes the search path, and where
 * durations matter the videos path too, then searches through the fixture's state, whose API
 * origin points at that server. A search that finds videos makes two requests: one for the
 * results, then one for the durations of the ids found. Handlers check targets and headers as
 * requests arrive, and the test body checks the page. The cache lives in the state, so the order
 * of searches within a test matters.
 */
#include "services/youtube/api_search.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "support/http_test_clients.hpp"
#include "support/log_capture.hpp"
#include "support/scripted_http_server.hpp"

namespace calyvane {
namespace {

using namespace std::chrono_literals;
using testing::Script;

// The documented shapes of the two resources, written by hand.
constexpr const char* kSearchBody = R"({
  "kind": "youtube#searchListResponse",
  "nextPageToken": "CBQQAA",
  "pageInfo": {"totalResults": 1000000, "resultsPerPage": 3},
  "items": [
    {"kind": "youtube#searchResult", "id": {"kind": "youtube#video", "videoId": "vid00000001"},
     "snippet": {"publishedAt": "2024-01-17T10:00:00Z", "channelId": "UCaaa", "title": "Lofi &amp; rain",
                 "thumbnails": {"default": {"url": "https://img.test/1/default.jpg"},
                                "medium": {"url": "https://img.test/1/mqdefault.jpg"}},
                 "channelTitle": "Beats"}},
    {"kind": "youtube#searchResult", "id": {"kind": "youtube#channel", "channelId": "UCbbb"},
     "snippet": {"title": "A channel"}},
    {"kind": "youtube#searchResult", "id": {"kind": "youtube#video", "videoId": "vid00000002"},
     "snippet": {"title": "Second", "thumbnails": {"default": {"url": "https://img.test/2/default.jpg"}}}}
  ]
})";
// The second duration has hours and seconds but no minutes. The golden page below expects it back
// as "PT1H2S", so the API's text is passed on as it came and not rebuilt from a number of seconds.
constexpr const char* kVideosBody = R"({"items": [
  {"id": "vid00000001", "contentDetails": {"duration": "PT4M13S", "dimension": "2d"}},
  {"id": "vid00000002", "contentDetails": {"duration": "PT1H2S"}}
]})";

// A state whose API calls end at a loopback server. The server is declared first because the
// constructor body needs its port, and because members are destroyed in reverse order it also
// outlives the fixture's own hold on the state.
struct ApiFixture {
  testing::ScriptedHttpServer server;
  std::shared_ptr<YouTubeState> state;
  // Passing std::nullopt builds a state without an API key. Tests can also change state->api_key
  // later, as the cache test does.
  explicit ApiFixture(std::optional<std::string> key = std::string("KEY-123")) {
    SearchOrigins origins;
    origins.youtube_api = "http://127.0.0.1:" + std::to_string(server.port());
    // The first argument, the yt-dlp path, stays empty, so these tests have no program to fall
    // back on. The second is the ready-built API client.
    state = std::make_shared<YouTubeState>(
        std::nullopt,
        testing::build_test_client(testing::for_tests(youtube_api_client_config(), nullptr)), origins);
    state->api_key = std::move(key);
  }
  // Counts by prefix so that the query string does not matter; each comparison yields a bool that
  // adds 0 or 1.
  std::size_t requests_to(std::string_view path) const {
    std::size_t n = 0;
    for (const auto& r : server.requests()) n += r.target.starts_with(path);
    return n;
  }
};

TEST(ApiSearch, SearchThenDurationsGoldenAndTheCache) {
  ApiFixture f;
  f.server.route("/youtube/v3/search", [](const testing::RecordedRequest& r) {
    // The blanks around the query are trimmed before encoding, while the inner ones become %20.
    // "&" must become %26, or the server would read "c é" as another parameter, and é is sent as
    // its two UTF-8 bytes.
    EXPECT_EQ(r.target, "/youtube/v3/search?part=snippet&q=a%20b%26c%20%C3%A9&type=video&maxResults=3");
    EXPECT_EQ(r.header("X-Goog-Api-Key"), "KEY-123");
    return Script::respond(200, kSearchBody, {{"Content-Type", "application/json"}});
  });
  f.server.route("/youtube/v3/videos", [](const testing::RecordedRequest& r) {
    // The search body lists three results, but one is a channel and has no videoId. Two ids are
    // left, joined by a comma that is itself encoded as %2C.
    EXPECT_EQ(r.target, "/youtube/v3/videos?part=contentDetails&id=vid00000001%2Cvid00000002");
    EXPECT_EQ(r.header("X-Goog-Api-Key"), "KEY-123");
    return Script::respond(200, kVideosBody);
  });
  auto page = youtube_search(*f.state, " a b&c é ", std::nullopt, 3);
  // The whole text is compared, so member order counts too. The first item takes its medium
  // thumbnail although a default one exists, and the second falls back to default. A missing
  // channelTitle becomes an empty string, while missing channelId and publishedAt become null. The
  // entity in the title is passed on undecoded.
  EXPECT_EQ(search_page_to_json(page).dump(),
            R"({"items":[)"
            R"({"videoId":"vid00000001","title":"Lofi &amp; rain","channelTitle":"Beats","channelId":"UCaaa","thumbnail":"https://img.test/1/mqdefault.jpg","publishedAt":"2024-01-17T10:00:00Z","duration":"PT4M13S"},)"
            R"({"videoId":"vid00000002","title":"Second","channelTitle":"","channelId":null,"thumbnail":"https://img.test/2/default.jpg","publishedAt":null,"duration":"PT1H2S"}],)"
            R"("nextPageToken":"CBQQAA","totalResults":1000000})");
  // Cached: even without a key, the same search answers without a request.
  f.state->api_key.reset();
  // This query lacks the outer blanks of the first one and still finds the entry, because the key
  // is made from the trimmed text.
  EXPECT_EQ(youtube_search(*f.state, "a b&c é", std::nullopt, 3), page);
  // One search and one videos request, both from the first call.
  EXPECT_EQ(f.server.requests().size(), 2u);
  // A query that is not cached does need the key. Together with the hit above, this fixes the
  // order: the cache is asked before the key is checked.
  EXPECT_EQ(youtube_search(*f.state, "other", std::nullopt, 3), missing_api_key_page());
}

TEST(ApiSearch, FailedDurationsLeaveNullsAndAnEmptyTokenSharesTheEntry) {
  ApiFixture f;
  f.server.route("/youtube/v3/search", [](const testing::RecordedRequest& r) {
    // An empty token is still sent, as a bare "pageToken=", and a missing count becomes 20.
    EXPECT_TRUE(r.target.ends_with("&maxResults=20&pageToken=")) << r.target;
    return Script::respond(200, kSearchBody);
  });
  // The videos request is refused, yet the search itself succeeded. The page must come back with
  // its items and null durations instead of turning into an error page.
  f.server.route("/youtube/v3/videos", Script::respond(403, R"({"error": {"code": 403}})"));
  auto page = youtube_search(*f.state, "lofi", std::string(""), std::nullopt);
  ASSERT_EQ(page.items.size(), 2u);
  EXPECT_EQ(page.items[0].duration, std::nullopt);
  EXPECT_EQ(page.items[1].duration, std::nullopt);
  // No token and an empty token share one cache key, so this call sends nothing. It also shows
  // that a page with null durations is cached, and a repeat does not try the durations again.
  EXPECT_EQ(youtube_search(*f.state, "lofi", std::nullopt, std::nullopt), page);
  EXPECT_EQ(f.requests_to("/youtube/v3/search"), 1u);
}

TEST(ApiSearch, ErrorPagesQuoteAtMost200Characters) {
  ApiFixture f;
  const std::string exactly(200, 'e');
  // The é is the 200th character and ends at byte 201. A limit counted in bytes would split it and
  // leave broken UTF-8 in the page.
  const std::string longer = std::string(199, 'e') + "éz";  // 201 characters, 202 bytes
  f.server.route("/youtube/v3/search", [&](const testing::RecordedRequest& r) {
    if (r.target.find("q=exact") != std::string::npos) return Script::respond(403, exactly);
    if (r.target.find("q=long") != std::string::npos) return Script::respond(400, longer);
    if (r.target.find("q=odd") != std::string::npos) return Script::respond(599, "");
    return Script::respond(200, "{not json");
  });
  // Exactly 200 characters fit, so the body is quoted whole and without an ellipsis.
  EXPECT_EQ(youtube_search(*f.state, "exact", std::nullopt, 5).error, "[E_HTTP_STATUS] 403 Forbidden: " + exactly);
  EXPECT_EQ(youtube_search(*f.state, "long", std::nullopt, 5).error,
            "[E_HTTP_STATUS] 400 Bad Request: " + std::string(199, 'e') + "é…");
  // 599 has no standard reason phrase, so a placeholder stands in its place. The empty body still
  // leaves the colon and blank at the end.
  EXPECT_EQ(youtube_search(*f.state, "odd", std::nullopt, 5).error, "[E_HTTP_STATUS] 599 <unknown status code>: ");
  auto junk = youtube_search(*f.state, "junk", std::nullopt, 5);
  ASSERT_TRUE(junk.error.has_value());
  EXPECT_TRUE(junk.error->starts_with("[E_JSON_PARSE] ")) << *junk.error;
  EXPECT_EQ(f.state->search_cache.size(), 0u) << "error pages are never cached";
  // Blanks alone trim to an empty query, which is refused with a bare code and no detail.
  EXPECT_EQ(youtube_search(*f.state, "  ", std::nullopt, 5).error, "[E_QUERY_INVALID]");
}

// The API quotes the request in some of its errors; the key it was sent
// never reaches the page, not even in part where the quote is cut.
TEST(ApiSearch, ErrorTextsNeverCarryTheKey) {
  ApiFixture f;
  f.server.route("/youtube/v3/search", [](const testing::RecordedRequest& r) {
    // The key is read back from the request, so the bodies below echo exactly what was sent.
    const std::string key = r.header("X-Goog-Api-Key").value_or("");
    // The key appears twice in this body, so replacing just the first occurrence would fail the
    // test.
    if (r.target.find("q=whole") != std::string::npos)
      return Script::respond(403, R"({"error": {"message": "API key )" + key + R"( is not valid", "key": ")" + key + "\"}}");
    return Script::respond(400, std::string(196, 'x') + key);  // the 200-character cut falls inside the key
  });
  struct Case {
    const char* query;
    std::string want;
  };
  // The order of scrubbing and cutting shows in the second case. 196 characters plus the 7 of the
  // key make 203, so cutting first would leave "KEY-", which no longer matches the key. Scrubbing
  // first gives 196 + 10 = 206, and the cut at 200 keeps "[scr".
  const Case cases[] = {
      {"whole", R"([E_HTTP_STATUS] 403 Forbidden: {"error": {"message": "API key [scrubbed] is not valid", "key": "[scrubbed]"}})"},
      {"cut", "[E_HTTP_STATUS] 400 Bad Request: " + std::string(196, 'x') + "[scr…"},
  };
  for (const auto& c : cases) EXPECT_EQ(youtube_search(*f.state, c.query, std::nullopt, 5).error, c.want) << c.query;
}

// An answer listing more videos than asked for is cut to the count, and
// only the kept videos are asked for their durations.
TEST(ApiSearch, APageHoldsAtMostTheCountAskedFor) {
  ApiFixture f;
  // The body holds two videos whatever maxResults says, which is more than the one asked for
  // below.
  f.server.route("/youtube/v3/search", Script::respond(200, kSearchBody));
  f.server.route("/youtube/v3/videos", [](const testing::RecordedRequest& r) {
    EXPECT_EQ(r.target, "/youtube/v3/videos?part=contentDetails&id=vid00000001");
    // The answer also gives a duration for the dropped video; it must not add an item.
    return Script::respond(200, kVideosBody);
  });
  auto page = youtube_search(*f.state, "lofi", std::nullopt, 1);
  ASSERT_EQ(page.items.size(), 1u);
  EXPECT_EQ(page.items[0].video_id, "vid00000001");
  EXPECT_EQ(page.items[0].duration, "PT4M13S");
  EXPECT_EQ(page.total_results, 1000000u) << "the API's own total stays";
}

TEST(ApiSearch, TwoIdenticalSearchesTogetherMakeOneRequest) {
  ApiFixture f;
  f.server.route("/youtube/v3/search", [](const testing::RecordedRequest&) {
    Script s;
    // The delay holds the first answer back long enough for the second search to start while the
    // cache is still empty. Content-Length is 13, the exact size of the body that follows.
    s.delay(300ms).send("HTTP/1.1 200 OK\r\nContent-Length: 13\r\nConnection: close\r\n\r\n{\"items\": []}").close();
    return s;
  });
  SearchPage a, b;
  {
    // A jthread joins when it is destroyed, so both searches are over at the end of the block.
    // Until then each thread writes a variable of its own, and the comparison below needs no lock.
    std::jthread first([&] { a = youtube_search(*f.state, "same", std::nullopt, 5); });
    std::jthread second([&] { b = youtube_search(*f.state, "same", std::nullopt, 5); });
  }
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.error, std::nullopt);
  EXPECT_EQ(f.requests_to("/youtube/v3/search"), 1u);
  EXPECT_EQ(f.requests_to("/youtube/v3/videos"), 0u) << "no ids, no videos request";
}

TEST(ApiSearch, TransportFailuresAndTheKeyOnARedirect) {
  ApiFixture f;
  // A second server has another port and therefore another origin, which is what makes the
  // redirect below cross origins.
  testing::ScriptedHttpServer elsewhere;
  elsewhere.route("/landing", Script::respond(200, R"({"items": []})"));
  f.server.route("/youtube/v3/search", Script::redirect(302, elsewhere.url("/landing")));
  testing::LogCapture logs;
  auto moved = youtube_search(*f.state, "moved", std::nullopt, 5);
  EXPECT_EQ(moved.error, std::nullopt);
  ASSERT_EQ(elsewhere.requests().size(), 1u);
  EXPECT_EQ(elsewhere.requests()[0].header("X-Goog-Api-Key"), std::nullopt) << "the key stays with its origin";

  // With the server stopped the connection is refused. The query must be a new one, since "moved"
  // could be answered from the cache.
  f.server.stop();
  EXPECT_EQ(youtube_search(*f.state, "down", std::nullopt, 5).error, "[E_NET_CONNECT]");
  auto warnings = logs.messages(log::Level::Warn, "YOUTUBE");
  // One warning for two searches: the redirected search succeeded and added none.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with("HTTP request failed: ")) << warnings[0];
  for (const auto& e : logs.events()) EXPECT_EQ(e.message.find("KEY-123"), std::string::npos) << e.message;

  // This state has no API client at all. A key is set so that the missing client is what makes the
  // search fail, not the missing key.
  auto bare = std::make_shared<YouTubeState>(std::nullopt, std::nullopt, f.state->origins);
  bare->api_key = "k";
  EXPECT_EQ(youtube_search(*bare, "x", std::nullopt, 5).error, "[E_HTTP_CLIENT_INIT]");
}

}  // namespace
}  // namespace calyvane
