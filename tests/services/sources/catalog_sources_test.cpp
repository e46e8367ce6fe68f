// The two catalog sources against their fixture pages, served from a
// loopback server standing in for each site.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "logging/filter.hpp"
#include "services/sources/motionbgs.hpp"
#include "services/sources/mylivewallpapers.hpp"
#include "support/fake_resolver.hpp"
#include "support/http_test_clients.hpp"
#include "support/log_capture.hpp"
#include "support/loopback_sentinel.hpp"
#include "support/scripted_http_server.hpp"

namespace calyvane::sources {
namespace {

using calyvane::testing::Script;
using calyvane::testing::ScriptedHttpServer;

// Loads a page and puts the running server's address in place of each marker, so absolute links in
// it lead back to this server. A file that cannot be opened reads as empty text, which the EXPECT
// reports.
std::string fixture(std::string_view name, std::string_view origin) {
  std::ifstream in(std::string(CALYVANE_SOURCE_DIR) + "/tests/fixtures/catalog/" + std::string(name));
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  EXPECT_FALSE(text.empty()) << name;
  // The marker is 10 characters long. Each search starts again from the beginning, which ends
  // because the origin does not contain the marker.
  for (std::size_t p; (p = text.find("{{ORIGIN}}")) != std::string::npos;) text.replace(p, 10, origin);
  return text;
}

// Runs each test with the log filter at debug, since several tests compare debug messages, and
// puts the earlier filter back afterwards. Teardown also fails the test if the loopback sentinel
// has recorded a violation.
class CatalogSourcesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_filter = log::current_filter_text();
    log::replace_filter(*log::Filter::parse("debug"));
  }
  void TearDown() override {
    log::replace_filter(*log::Filter::parse(previous_filter));
    EXPECT_TRUE(calyvane::testing::loopback_sentinel_violations().empty());
  }

  // Builds a new client on each call and passes the loopback-only policy, because the server
  // standing in for the site listens on loopback.
  SourceConfig config() {
    auto c = calyvane::testing::for_tests(http::scraping_client_config(), nullptr);
    return SourceConfig{origin, calyvane::testing::build_test_client(c), &http::loopback_only_policy()};
  }
  // The page is read and its origin filled in when the route is registered, not when the request
  // arrives.
  void serve(std::string path, std::string_view name, int status = 200) {
    server.route(std::move(path), Script::respond(status, fixture(name, origin), {{"Content-Type", "text/html"}}));
  }

  // Must stay above origin, which is initialised from this server's address.
  ScriptedHttpServer server;
  std::string origin = server.url("");
  std::string previous_filter;
};

// Duration comes last here so that it can be left out, but it sits fifth in CatalogWallpaper,
// before the resolution.
CatalogWallpaper item(std::string id, std::string source, std::string title, std::string thumb,
                      std::optional<std::string> res, std::vector<std::string> tags, std::string page,
                      std::optional<double> duration = std::nullopt) {
  return {std::move(id), std::move(source), std::move(title), std::move(thumb), duration, std::move(res),
          std::move(tags), std::move(page)};
}

TEST_F(CatalogSourcesTest, MyLiveWallpapersListingCardsAndPager) {
  serve("/", "mlw_listing.html");
  MyLiveWallpapersSource source(config());
  // No page number means the first page: the request goes to "/" and the next page is 2.
  const auto page = source.search("", std::nullopt);
  ASSERT_TRUE(page.has_value()) << source_error_display(page.error());
  const std::string s = "mylivewallpapers";
  EXPECT_EQ(page->items, (std::vector<CatalogWallpaper>{
                             item("ocean-waves", s, "Ocean Waves", "https://img.test/ocean.jpg", "4K",
                                  {"space", "stars"}, origin + "/ocean-waves/"),
                             item("neon-city", s, "Neon City", "'https://img.test/neon.jpg'", "4K", {""}, "/neon-city/"),
                             item("quiet-forest", s, "Quiet Forest", "", "720p", {}, "/quiet-forest/"),
                         }));
  EXPECT_EQ(page->next_page, 2u);
  EXPECT_FALSE(page->total);
  EXPECT_FALSE(page->error);
  // Only "/" is served, so the featured list has to come from the same front page, and it holds
  // the same three cards.
  auto featured = source.get_featured();
  ASSERT_TRUE(featured.has_value());
  EXPECT_EQ(featured->size(), 3u);
}

TEST_F(CatalogSourcesTest, MyLiveWallpapersUrlsAndEmptyPages) {
  serve("/", "mlw_empty.html");
  serve("/page/3/", "mlw_empty.html");
  MyLiveWallpapersSource source(config());
  // Capture starts before the first search because the check at the end compares the full list of
  // debug messages, two for each call, in order.
  calyvane::testing::LogCapture logs;
  // A search page without cards is an empty result; a listing is a failure.
  const auto found = source.search("cats & dogs", 1);
  ASSERT_TRUE(found.has_value());
  EXPECT_TRUE(found->items.empty());
  EXPECT_EQ(found->next_page, 2u);
  const auto listing = source.search("", 3);
  ASSERT_FALSE(listing.has_value());
  EXPECT_EQ(source_error_message(listing.error()), "Unable to fetch from mylivewallpapers - source may have changed");
  // Two calls made exactly two requests. The query is percent-encoded: the space becomes %20 and
  // the ampersand %26, so "cats & dogs" remains one value of s instead of being split. The route
  // is found by path, without the query.
  const auto targets = server.requests();
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(targets[0].target, "/?s=cats%20%26%20dogs");
  EXPECT_EQ(targets[1].target, "/page/3/");
  EXPECT_EQ(logs.messages(log::Level::Debug, "calyvane_lib::services::sources::mylivewallpapers"),
            (std::vector<std::string>{"Searching", "Search page holds no wallpaper cards - 0 results", "Searching",
                                      "No items found with primary selectors"}));
}

TEST_F(CatalogSourcesTest, MyLiveWallpapersDetails) {
  serve("/ocean-waves/", "mlw_details.html");
  serve("/glow/", "mlw_details_preview.html");
  serve("/bare/", "mlw_empty.html");
  server.route("/challenge/", Script::respond(403, "<html>checking your browser</html>"));
  MyLiveWallpapersSource source(config());

  // The id becomes the path "/ocean-waves/". The download link and the preview video are separate
  // fields and here hold different files.
  const auto d = source.get_details("ocean-waves");
  ASSERT_TRUE(d.has_value()) << source_error_display(d.error());
  EXPECT_EQ(d->title, "Ocean Waves");
  EXPECT_EQ(d->thumbnail, "https://img.test/ocean-large.jpg");
  EXPECT_EQ(d->download_url, "https://files.test/ocean-desktop.mp4");
  EXPECT_EQ(d->video_url, origin + "/previews/ocean.MP4");
  EXPECT_EQ(d->resolution, "1920x1080");
  EXPECT_EQ(d->tags, (std::vector<std::string>{"Nature", "Sea", "Waves"}));
  EXPECT_EQ(d->page_url, origin + "/ocean-waves/");
  EXPECT_FALSE(d->file_size);

  // Here both fields name the same file, but download_url keeps the relative form while video_url
  // carries the origin. A page without an image gives an empty thumbnail, not an error.
  const auto g = source.get_details("glow");
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(g->download_url, "/media/wave.webm");
  EXPECT_EQ(g->video_url, origin + "/media/wave.webm");
  EXPECT_EQ(g->resolution, "2560x1440");
  EXPECT_EQ(g->thumbnail, "");

  // The url is the same relative link that get_details gave for this id, so a caller must be ready
  // for a link without a host.
  const auto info = source.get_download_info("glow", "any");
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->url, "/media/wave.webm");
  EXPECT_EQ(info->mime_type, "video/mp4");

  // The page loads with status 200 but has neither a download link nor a video, and the error
  // names both things that were looked for.
  const auto none = source.get_details("bare");
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(source_error_display(none.error()), "Element not found: wpdm-download-link or video source");
  // A challenge page is never answered: it fails with its status.
  const auto blocked = source.get_download_info("challenge", "");
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(source_error_display(blocked.error()), "HTTP error: HTTP 403: Forbidden");
  EXPECT_FALSE(source.health_check());  // "/" is not served
}

TEST_F(CatalogSourcesTest, MyLiveWallpapersDownloadHeadersRefuseOtherHosts) {
  server.route("/file.mp4", Script::respond(200, "data"));
  MyLiveWallpapersSource source(config());
  calyvane::testing::LogCapture logs;
  // The result is empty for all three addresses, so it cannot tell an accepted address from a
  // refused one. The request count and the warnings below do that.
  EXPECT_TRUE(source.download_headers(server.url("/file.mp4")).empty());
  // Not an address the client may reach (the public rule would refuse a
  // private one the same way), and not a URL at all.
  EXPECT_TRUE(source.download_headers("http://10.0.0.5/file.mp4").empty());
  EXPECT_TRUE(source.download_headers("not a url").empty());
  EXPECT_EQ(server.requests().size(), 1u);
  // The parentheses build a vector of two equal strings: one warning for the private address and
  // one for the text that is no URL. The first call, which reached the server, logs no warning.
  EXPECT_EQ(logs.messages(log::Level::Warn, "calyvane_lib::services::sources::mylivewallpapers"),
            (std::vector<std::string>(2, "Refusing download-header request to non-public/invalid host")));
}

TEST_F(CatalogSourcesTest, MotionBgsCurrentLayout) {
  serve("/", "mbg_listing.html");
  serve("/2/", "mbg_listing.html");
  MotionBgsSource source(config());
  // A card without an image is kept with an empty thumbnail, and a card without a resolution gets
  // nullopt, not an empty string.
  const auto page = source.search("", std::nullopt);
  ASSERT_TRUE(page.has_value()) << source_error_display(page.error());
  const std::string s = "motionbgs";
  EXPECT_EQ(page->items, (std::vector<CatalogWallpaper>{
                             item("ocean-waves", s, "Ocean Waves", "https://cdn.test/ocean.jpg", "1920x1080", {},
                                  origin + "/ocean-waves/"),
                             item("neon-city", s, "Neon City", origin + "/t.jpg", std::nullopt, {}, origin + "/neon-city/"),
                             item("no-image", s, "No Image", "", std::nullopt, {}, origin + "/no-image/"),
                         }));
  EXPECT_EQ(page->next_page, 2u);
  // The page number goes into the path and the search text into the query, giving
  // "/2/?s=ocean%20waves". The next page counts on from the one asked for, 2 to 3.
  const auto second = source.search("ocean waves", 2);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->next_page, 3u);
  EXPECT_EQ(server.requests().back().target, "/2/?s=ocean%20waves");
}

// Each page number leads to another layout: 1 and 2 are read by fallbacks, 3 has a results
// container without cards and 4 has no container.
TEST_F(CatalogSourcesTest, MotionBgsFallbackLayoutsAndEmptyPages) {
  serve("/", "mbg_fallback_video_item.html");
  serve("/2/", "mbg_fallback_item.html");
  serve("/3/", "mbg_container_empty.html");
  serve("/4/", "mbg_no_container.html");
  MotionBgsSource source(config());
  calyvane::testing::LogCapture logs;

  const auto cards = source.search("", 1);
  ASSERT_TRUE(cards.has_value());
  const std::string s = "motionbgs";
  // The id is the last part of the link's path, with or without a closing slash, so two cards here
  // share "y" and both are kept. 150 seconds is 2:30 and 3723 is 1:02:03. A time that cannot be
  // read leaves the duration empty but does not drop the card.
  EXPECT_EQ(cards->items,
            (std::vector<CatalogWallpaper>{
                item("y", s, "Remote", "lazy.jpg", "4K", {}, "https://elsewhere.test/x/y/", 150.0),
                item("y", s, "Local", "a.jpg", std::nullopt, {}, origin + "/x/y", 3723.0),
                item("z", s, "Odd time", "", std::nullopt, {}, origin + "/x/z"),
                item("w", s, "Seconds only", "", std::nullopt, {}, origin + "/x/w"),
            }));
  EXPECT_EQ(cards->next_page, 2u);  // a link whose text is "Next"

  const auto third = source.search("", 2);
  ASSERT_TRUE(third.has_value());
  ASSERT_EQ(third->items.size(), 1u);
  EXPECT_EQ(third->items[0].id, "one");

  // An empty container is a valid result with no items. Page 4 below, without a container, is an
  // error, so a changed site is not mistaken for an empty search.
  const auto empty = source.search("", 3);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->items.empty());
  const auto broken = source.search("", 4);
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(source_error_display(broken.error()), "All selectors failed for motionbgs");

  // The two fallback messages belong to pages 1 and 2, the empty-container message to page 3. Only
  // these counts are checked, so other debug messages may come between them.
  const auto debug = logs.messages(log::Level::Debug, "calyvane_lib::services::sources::motionbgs");
  EXPECT_EQ(std::count(debug.begin(), debug.end(), "Successfully parsed results with fallback"), 2);
  EXPECT_EQ(std::count(debug.begin(), debug.end(), "Results container present but empty"), 1);
}

TEST_F(CatalogSourcesTest, MotionBgsDetailsPrecedence) {
  serve("/ocean-waves", "mbg_details.html");
  serve("/forest", "mbg_details_hd.html");
  serve("/clip", "mbg_details_video.html");
  serve("/bare", "mbg_no_container.html");
  server.route("/gone", Script::respond(404, "gone"));
  server.route("/broken", Script::respond(500, "oops"));
  MotionBgsSource source(config());

  // The kind of download link decides the resolution: a /dl/4k/ link gives "4K", a /dl/hd/ link
  // "1920x1080", and a plain video file "Unknown".
  const auto d = source.get_details("ocean-waves");
  ASSERT_TRUE(d.has_value()) << source_error_display(d.error());
  EXPECT_EQ(d->title, "Ocean Waves");
  EXPECT_EQ(d->thumbnail, "https://img.test/og.jpg");
  EXPECT_EQ(d->download_url, origin + "/dl/4k/b");
  EXPECT_EQ(d->resolution, "4K");
  // Sizes count 1024 * 1024 bytes to the unit: 120.5 * 1048576 = 126353408.
  EXPECT_EQ(d->file_size, 126353408u);  // 120.5 MiB
  EXPECT_EQ(d->tags, (std::vector<std::string>{"Nature", "Sea", "Calm"}));
  EXPECT_EQ(d->page_url, origin + "/ocean-waves");
  EXPECT_FALSE(d->video_url);

  const auto hd = source.get_details("forest");
  ASSERT_TRUE(hd.has_value());
  EXPECT_EQ(hd->download_url, origin + "/dl/hd/a");
  EXPECT_EQ(hd->resolution, "1920x1080");
  EXPECT_EQ(hd->file_size, 26738688u);  // 25.5 MiB
  EXPECT_EQ(hd->thumbnail, origin + "/poster.jpg");

  // With no download link the video file itself is the download. Size is then nullopt and the
  // thumbnail empty.
  const auto clip = source.get_details("clip");
  ASSERT_TRUE(clip.has_value());
  EXPECT_EQ(clip->download_url, origin + "/clip.mp4");
  EXPECT_EQ(clip->resolution, "Unknown");
  EXPECT_EQ(clip->thumbnail, "");
  EXPECT_FALSE(clip->file_size);

  struct Failure {
    std::string id, display;
  };
  // Three different failures: a page that loads without a link, a 404 that is turned into "not
  // found" with the id, and any other status, here 500, reported as an HTTP error.
  for (const auto& f : {Failure{"bare", "Element not found: download link (/dl/4k/ or /dl/hd/)"},
                        Failure{"gone", "Wallpaper not found: gone"},
                        Failure{"broken", "HTTP error: HTTP 500: Internal Server Error"}}) {
    const auto r = source.get_details(f.id);
    ASSERT_FALSE(r.has_value()) << f.id;
    EXPECT_EQ(source_error_display(r.error()), f.display);
  }
}

TEST_F(CatalogSourcesTest, MotionBgsHealthCheckIsOneHead) {
  // A 204 without a body is enough to count as healthy.
  server.route("/", Script::respond(204));
  MotionBgsSource source(config());
  EXPECT_TRUE(source.health_check());
  // Counted before the second source is checked, so that its check cannot add to the number.
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].method, "HEAD");
  // No route covers this base address, so the check must fail. Only the client is taken from
  // config().
  MotionBgsSource down(SourceConfig{server.url("/missing"), config().client, nullptr});
  EXPECT_FALSE(down.health_check());
}

// Two or three parts are read as minutes and seconds, with hours in front if there are three: 2 *
// 60 + 30 = 150. One part, four parts, a space or a letter gives nullopt. Fractions are accepted,
// so "1.5:30" is 90 + 30 = 120.
TEST(CardDurationTest, Forms) {
  EXPECT_EQ(parse_card_duration("2:30"), 150.0);
  EXPECT_EQ(parse_card_duration("1:02:03"), 3723.0);
  EXPECT_EQ(parse_card_duration("45"), std::nullopt);
  EXPECT_EQ(parse_card_duration("1:2:3:4"), std::nullopt);
  EXPECT_EQ(parse_card_duration("1: 30"), std::nullopt);
  EXPECT_EQ(parse_card_duration("a:b"), std::nullopt);
  EXPECT_EQ(parse_card_duration("1.5:30"), 120.0);
}

// Only words starting with "tag-" count, and the prefix is removed repeatedly: "tag-tag-x" gives
// "x". A bare "tag-" gives an empty tag, "tags" gives none, and the double space adds nothing.
TEST(TagClassesTest, Words) {
  EXPECT_EQ(collect_tag_classes("post tag-space  tag-stars category-4k tag-tag-x tag- tags"),
            (std::vector<std::string>{"space", "stars", "x", ""}));
}

}  // namespace
}  // namespace calyvane::sources
