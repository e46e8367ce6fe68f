/*
 * Pins down the exact texts and JSON that the source model hands to the outside, along with its
 * URL helpers. Errors are checked in their three forms, catalogue records and pages by their
 * serialised text including key order, and the URL functions by input and result. No network or
 * store takes part; each check is a plain call with literal values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "services/sources/catalog_types.hpp"
#include "core/source_error.hpp"
#include "services/sources/wallpaper_source.hpp"

namespace calyvane::sources {
namespace {

TEST(SourceErrorTest, UserDisplayAndDebugTexts) {
  struct Case {
    SourceError error;
    std::string user, display, debug;
  };
  // The user text may hide detail that the other two keep: a parse error names the selector only
  // in the display and debug forms. The debug form escapes quotes inside its strings, as the last
  // row shows, and a timeout carries no data at all.
  const Case cases[] = {
      {SourceError::http("HTTP 500: Internal Server Error"), "Network error: HTTP 500: Internal Server Error",
       "HTTP error: HTTP 500: Internal Server Error", R"(Http("HTTP 500: Internal Server Error"))"},
      {SourceError::parse("Invalid selector: ."), "Failed to parse response from source",
       "Parsing failed: Invalid selector: .", R"(Parse("Invalid selector: ."))"},
      {SourceError::element_not_found("h1"), "Source structure changed - please update the app",
       "Element not found: h1", R"(ElementNotFound { selector: "h1" })"},
      {SourceError::rate_limited(30), "Too many requests - please wait 30 seconds", "Rate limited - retry after 30s",
       "RateLimited { retry_after: 30 }"},
      {SourceError::invalid_url("x"), "Invalid URL provided", "Invalid URL: x", R"(InvalidUrl("x"))"},
      {SourceError::all_selectors_failed("motionbgs"), "Unable to fetch from motionbgs - source may have changed",
       "All selectors failed for motionbgs", R"(AllSelectorsFailed { source_name: "motionbgs" })"},
      {SourceError::source_unavailable("MotionBGs"), "MotionBGs is currently unavailable",
       "Source unavailable: MotionBGs", R"(SourceUnavailable("MotionBGs"))"},
      {SourceError::not_found("123"), "Wallpaper not found", "Wallpaper not found: 123", R"(NotFound { id: "123" })"},
      {SourceError::timeout(), "Request timed out - please try again", "Request timeout", "Timeout"},
      {SourceError::unknown("bo\"om"), "bo\"om", "Unknown error: bo\"om", R"(Unknown("bo\"om"))"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(source_error_message(c.error), c.user);
    EXPECT_EQ(source_error_display(c.error), c.display);
    EXPECT_EQ(source_error_debug(c.error), c.debug);
  }
}

TEST(CatalogJsonTest, OptionalKeysAndNumbers) {
  CatalogWallpaper bare{"a", "motionbgs", "A", "t.jpg", std::nullopt, std::nullopt, {}, std::nullopt};
  CatalogWallpaper full{"b", "mylivewallpapers", "B", "u.jpg", 12.0, "4K", {"sea", "sky"}, "https://s/b/"};
  CatalogWallpaper odd = bare;
  // JSON has no NaN, so this duration is written as null. That differs from a missing duration,
  // whose key is left out altogether.
  odd.duration = std::numeric_limits<double>::quiet_NaN();
  // Comparing the dumped text also fixes the order of the keys. Tags are written even when empty,
  // and a whole duration keeps its decimal, 12.0.
  EXPECT_EQ(wallpapers_json({bare, full, odd}).dump(),
            R"([{"id":"a","source":"motionbgs","title":"A","thumbnail":"t.jpg","tags":[]},)"
            R"({"id":"b","source":"mylivewallpapers","title":"B","thumbnail":"u.jpg","duration":12.0,"resolution":"4K","tags":["sea","sky"],"pageUrl":"https://s/b/"},)"
            R"({"id":"a","source":"motionbgs","title":"A","thumbnail":"t.jpg","duration":null,"tags":[]}])");
  EXPECT_EQ(source_page_json(SourcePage{}).dump(), R"({"items":[]})");
  SourcePage page{{}, 3, 40, "boom"};
  EXPECT_EQ(source_page_json(page).dump(), R"({"items":[],"nextPage":3,"total":40,"error":"boom"})");
  // The description comes after available although it is set before it in the initialiser, and its
  // key is left out when there is none.
  EXPECT_EQ(source_infos_json({{"x", "X", "https://x", std::nullopt, true}, {"y", "Y", "https://y", "d", true}}).dump(),
            R"([{"id":"x","name":"X","baseUrl":"https://x","available":true},)"
            R"({"id":"y","name":"Y","baseUrl":"https://y","available":true,"description":"d"}])");
}

TEST(SourceUrlTest, ResolveEncodeAndPagerPaths) {
  const std::string o = "https://site.test";
  EXPECT_EQ(resolve_url(o, ""), o + "/");
  EXPECT_EQ(resolve_url(o, "a/b"), o + "/a/b");
  EXPECT_EQ(resolve_url(o, "/t.jpg"), o + "/t.jpg");
  // An address starting with two slashes keeps its own host and takes only the scheme, https, from
  // the origin.
  EXPECT_EQ(resolve_url(o, "//cdn.test/t.jpg"), "https://cdn.test/t.jpg");
  EXPECT_EQ(resolve_url(o, "http://other.test/x"), "http://other.test/x");
  // The scheme check is case-sensitive, so an upper-case HTTP is treated as a relative path and
  // put behind the origin.
  EXPECT_EQ(resolve_url(o, "HTTP://other.test/x"), o + "/HTTP://other.test/x");

  EXPECT_EQ(encode_query("cats & dogs"), "cats%20%26%20dogs");
  EXPECT_EQ(encode_query(" "), "%20");
  // Letters, digits and the four marks before the slash stay as they are. The slash is escaped,
  // and the accented letter, two bytes in UTF-8, becomes two escapes.
  EXPECT_EQ(encode_query("a-._~Z9/é"), "a-._~Z9%2F%C3%A9");

  // The query and the fragment are both dropped, and in the next check the origin in front goes as
  // well, leaving only the path.
  EXPECT_EQ(pager_path("/page/3/?s=x#top", o), "/page/3/");
  EXPECT_EQ(pager_path(o + "/3/#top", o), "/3/");
  EXPECT_EQ(pager_path("/4/", o), "/4/");
}

}  // namespace
}  // namespace calyvane::sources
