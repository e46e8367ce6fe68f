/*
 * Checks parse_rutube_item on single JSON elements, then rutube_search end to end against a
 * scripted HTTP server. A search trims the query, asks for one page of results, turns the elements
 * into items, drops those without a usable id, cuts the rest to the count asked for and caches the
 * page. The fixture gives the state a factory for its HTTP client and a loopback origin, so the
 * same origin appears in the requests and in the item addresses built from an id. Errors come back
 * as pages and stay out of the cache.
 */
#include "services/youtube/rutube_search.hpp"

#include <gtest/gtest.h>

#include "support/http_test_clients.hpp"
#include "support/log_capture.hpp"
#include "support/scripted_http_server.hpp"

namespace calyvane {
namespace {

using testing::Script;

// Used as the base for an item's address when the element gives no acceptable video_url.
constexpr std::string_view kOrigin = "https://rutube.ru";

TEST(RutubeItem, ParseTable) {
  struct Case {
    const char* element;
    // Empty when the element yields no item: an id that is missing, empty or a boolean, or an
    // element that is not an object.
    std::optional<SearchItem> item;
  };
  // The item's id is a page address. The given video_url is kept as written if its scheme is http
  // or https in either case and its host is rutube.ru or a subdomain; "notrutube.ru" merely ends
  // in the same letters and is replaced. Durations lose their fraction (59.9 gives 59 seconds),
  // negative ones become 0 and text gives none. 1e12 is held at 4294967295 seconds, which is
  // 1193046 hours, 28 minutes and 15 seconds. An author id counts as a channel only when it is an
  // integer, so "42" and 1.5 leave it empty.
  const Case cases[] = {
      {R"({"id": "abc123", "video_url": "https://rutube.ru/video/abc123/", "title": "T", "author": {"name": "A", "id": 42},
           "thumbnail_url": "https://pic.rutube.ru/a.jpg", "created_ts": "2023-05-01T12:00:00Z", "duration": 3725})",
       SearchItem{"https://rutube.ru/video/abc123/", "T", "A", "42", "https://pic.rutube.ru/a.jpg", "2023-05-01", "PT1H2M5S"}},
      {R"({"id": 12345, "duration": 59.9})",
       SearchItem{"https://rutube.ru/video/12345/", "", "Unknown", std::nullopt, "", std::nullopt, "PT0M59S"}},
      {R"({"id": "x", "video_url": "https://evil.example/video/x/", "author": {"id": "42"}, "duration": -5})",
       SearchItem{"https://rutube.ru/video/x/", "", "Unknown", std::nullopt, "", std::nullopt, "PT0M0S"}},
      {R"({"id": "x", "video_url": "https://M.RuTube.ru/video/x/", "created_ts": "2023-05-01", "duration": "120"})",
       SearchItem{"https://M.RuTube.ru/video/x/", "", "Unknown", std::nullopt, "", "2023-05-01", std::nullopt}},
      {R"({"id": "x", "video_url": "https://notrutube.ru/video/x/", "author": {"id": 1.5}})",
       SearchItem{"https://rutube.ru/video/x/", "", "Unknown", std::nullopt, "", std::nullopt, std::nullopt}},
      // The host alone is not enough: only a web address is a video page.
      {R"({"id": "x", "video_url": "javascript://rutube.ru/%0Aalert%281%29"})",
       SearchItem{"https://rutube.ru/video/x/", "", "Unknown", std::nullopt, "", std::nullopt, std::nullopt}},
      {R"({"id": "x", "video_url": "ftp://rutube.ru/video/x/"})",
       SearchItem{"https://rutube.ru/video/x/", "", "Unknown", std::nullopt, "", std::nullopt, std::nullopt}},
      {R"({"id": "x", "video_url": "HTTP://rutube.ru/video/x/"})",
       SearchItem{"HTTP://rutube.ru/video/x/", "", "Unknown", std::nullopt, "", std::nullopt, std::nullopt}},
      {R"({"id": "x", "video_url": "not a url", "duration": 1e12})",
       SearchItem{"https://rutube.ru/video/x/", "", "Unknown", std::nullopt, "", std::nullopt, "PT1193046H28M15S"}},
      {R"({"id": ""})", std::nullopt},
      {R"({"title": "no id"})", std::nullopt},
      {R"({"id": true})", std::nullopt},
      {R"("just text")", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_rutube_item(nlohmann::json::parse(c.element), kOrigin), c.item) << c.element;
}

struct RutubeFixture {
  testing::ScriptedHttpServer server;
  std::shared_ptr<testing::FakeResolver> resolver = std::make_shared<testing::FakeResolver>();
  std::shared_ptr<YouTubeState> state;
  RutubeFixture() {
    SearchOrigins origins;
    origins.rutube = "http://127.0.0.1:" + std::to_string(server.port());
    // The client comes from a factory and is not handed over ready-made, which lets another test
    // supply one that fails. The lambda holds its own reference to the resolver, so the resolver
    // lives as long as the state can still call it.
    state = std::make_shared<YouTubeState>(std::nullopt, std::nullopt, origins, [r = resolver] {
      return http::HttpClient::build(testing::for_tests(http::scraping_client_config(), r));
    });
  }
  std::string origin() const { return state->origins.rutube; }
};

TEST(RutubeSearch, RequestFormAndTheCache) {
  RutubeFixture f;
  f.server.route("/api/search/video/", [&](const testing::RecordedRequest& r) {
    // The caller asks for 100, but the page size sent is held at 50.
    EXPECT_EQ(r.target, "/api/search/video/?query=cats%20and%20dogs&per_page=50");
    EXPECT_EQ(r.header("Accept"), "application/json");
    // The second result has an empty id and is dropped, so three results give two items, and the
    // total counts those two.
    return Script::respond(200, R"({"has_next": true, "results": [
        {"id": "a1", "title": "Cats", "author": {"name": "Zoo", "id": 7}, "duration": 61},
        {"id": ""},
        {"id": 99, "video_url": ")" + f.origin() + R"(/video/99/"}]})",
                           {{"Content-Type", "application/json; charset=utf-8"}});
  });
  auto page = rutube_search(*f.state, "  cats and dogs ", 100);
  EXPECT_EQ(page.error, std::nullopt);
  ASSERT_EQ(page.items.size(), 2u);
  EXPECT_EQ(page.total_results, 2u);
  EXPECT_EQ(page.no_api_mode, true);
  // No video_url was given, so the address is put together from the origin and the id.
  EXPECT_EQ(page.items[0].video_id, f.origin() + "/video/a1/");
  EXPECT_EQ(page.items[0].duration, "PT1M1S");
  EXPECT_EQ(page.items[1].video_id, f.origin() + "/video/99/");
  // The key holds the number asked for, not the page size.
  EXPECT_TRUE(f.state->search_cache.get("rutube_cats and dogs_100").has_value());
  EXPECT_EQ(rutube_search(*f.state, "cats and dogs", 100), page);
  EXPECT_EQ(f.server.requests().size(), 1u) << "the second search came from the cache";
}

TEST(RutubeSearch, APageHoldsAtMostTheCountAskedFor) {
  RutubeFixture f;
  f.server.route("/api/search/video/", [](const testing::RecordedRequest& r) {
    EXPECT_TRUE(r.target.ends_with("&per_page=2")) << r.target;
    // The empty id must not use up one of the two places. Dropping comes before the cut, so the
    // page holds "a" and "b", not "a" alone.
    return Script::respond(200, R"({"results": [{"id": "a"}, {"id": ""}, {"id": "b"}, {"id": "c"}, {"id": "d"}]})");
  });
  auto page = rutube_search(*f.state, "cats", 2);
  ASSERT_EQ(page.items.size(), 2u);
  EXPECT_EQ(page.items[1].video_id, f.origin() + "/video/b/");
  EXPECT_EQ(page.total_results, 2u);
}

TEST(RutubeSearch, FailuresAreUncachedErrorPages) {
  RutubeFixture f;
  f.server.route("/api/search/video/", [&](const testing::RecordedRequest& r) {
    // The body would parse as an empty result list. The status has to be checked first, or this
    // failure would be cached as a success.
    if (r.target.find("query=gone") != std::string::npos) return Script::respond(404, "{\"results\": []}");
    // 300 bytes of non-JSON, longer than the 200 that the logged preview may hold.
    if (r.target.find("query=junk") != std::string::npos) return Script::respond(200, std::string(300, 'x'));
    EXPECT_NE(r.target.find("per_page=20"), std::string::npos) << r.target;
    // Valid JSON, but an array at the top, where no "results" member can exist.
    return Script::respond(200, R"([1, 2, 3])");
  });
  EXPECT_EQ(rutube_search(*f.state, "   ", std::nullopt), error_page("[E_QUERY_INVALID]"));
  EXPECT_EQ(rutube_search(*f.state, "gone", std::nullopt), error_page("[E_HTTP_STATUS] HTTP 404 Not Found"));
  // Capture starts after the 404 search, so the list compared below holds the messages of the junk
  // search alone.
  testing::LogCapture logs;
  auto junk = rutube_search(*f.state, "junk", std::nullopt);
  ASSERT_TRUE(junk.error.has_value());
  EXPECT_TRUE(junk.error->starts_with("[E_JSON_PARSE] ")) << *junk.error;
  EXPECT_EQ(logs.messages(log::Level::Error, "YOUTUBE"),
            (std::vector<std::string>{"RuTube JSON parse failed. Preview: " + std::string(200, 'x')}));
  EXPECT_EQ(f.state->search_cache.size(), 0u);

  // An answer without "results" is an empty, cached success.
  auto empty = rutube_search(*f.state, "array", std::nullopt);
  // The empty page still carries noApiMode, which tells it apart from an error page.
  EXPECT_EQ(search_page_to_json(empty).dump(), R"({"items":[],"nextPageToken":null,"totalResults":0,"noApiMode":true})");
  EXPECT_EQ(f.state->search_cache.size(), 1u);
}

TEST(RutubeSearch, UnbuildableClientAndRefusedConnection) {
  // The factory fails without touching the network. Its own text, "no curl", does not appear in
  // the page, which has a fixed message.
  YouTubeState broken(std::nullopt, std::nullopt, {}, [] {
    return http::HttpResult<http::HttpClient>(http::http_fail(http::HttpError::Kind::Build, "no curl"));
  });
  EXPECT_EQ(rutube_search(broken, "x", 5).error, "[E_HTTP_CLIENT] failed to build HTTP client");
  // The second call gives the same error, so a failed build leaves nothing behind that changes the
  // next answer.
  EXPECT_EQ(rutube_search(broken, "x", 5).error, "[E_HTTP_CLIENT] failed to build HTTP client");

  RutubeFixture f;
  // Nothing listens on the port any more, so the client builds but the request fails, which has a
  // different code from the build failure above.
  f.server.stop();
  auto page = rutube_search(*f.state, "x", 5);
  ASSERT_TRUE(page.error.has_value());
  EXPECT_TRUE(page.error->starts_with("[E_NET_REQUEST] ")) << *page.error;
}

}  // namespace
}  // namespace calyvane
