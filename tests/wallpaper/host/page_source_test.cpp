// Which page a host shows, and its URL.
#include <gtest/gtest.h>

#include "wallpaper/host/host_fakes.hpp"
#include "wallpaper/host/page_source.hpp"

namespace calyvane::wallpaper {
namespace {

TEST(PageSourceTest, LoopbackAuthority) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"http://127.0.0.1:1421/wallpaper.html", "127.0.0.1:1421"},
      {"http://localhost:5173", "localhost:5173"},
      {"http://[::1]:8080/x", "[::1]:8080"},
      {"http://localhost.example.com/x", std::nullopt},
      {"http://127.0.0.2/x", std::nullopt},
      {"https://127.0.0.1/x", std::nullopt},
      {"http://[::1", std::nullopt},
      {"file:///tmp/x.html", std::nullopt},
  };
  for (const auto& [url, want] : cases) EXPECT_EQ(loopback_authority(url), want) << url;
}

// The order of choice is a reachable loopback server, then the folder, then the explainer. The
// explainer still carries a URL: the configured one if it is loopback, else the default on port
// 1421.
TEST(PageSourceTest, SourceChoice) {
  struct Case {
    const char* name;
    HostOptions options;
    bool reachable;
    std::string kind;
    std::string url;
    std::optional<std::string> folder;
  };
  HostOptions dir;
  dir.wallpaper_dir = "/opt/dist";
  HostOptions dev_and_dir = dir;
  dev_and_dir.wallpaper_url = "http://127.0.0.1:5173/wallpaper.html";
  HostOptions dev_only;
  dev_only.wallpaper_url = "http://127.0.0.1:5173/wallpaper.html";
  HostOptions remote_and_dir = dir;
  remote_and_dir.wallpaper_url = "https://pages.invalid/evil.html";
  HostOptions remote_only;
  remote_only.wallpaper_url = "https://pages.invalid/evil.html";
  const std::vector<Case> cases = {
      {"folder only", dir, false, "bundled-dir", "calyvane://wallpaper/wallpaper.html", "/opt/dist"},
      {"dev server up", dev_and_dir, true, "dev-server", "http://127.0.0.1:5173/wallpaper.html", std::nullopt},
      {"dev server down, folder", dev_and_dir, false, "bundled-dir", "calyvane://wallpaper/wallpaper.html",
       "/opt/dist"},
      {"dev server down, no folder", dev_only, false, "explainer (no dev server, no dist)",
       "http://127.0.0.1:5173/wallpaper.html", std::nullopt},
      {"nothing", {}, false, "explainer (no dev server, no dist)", "http://127.0.0.1:1421/wallpaper.html",
       std::nullopt},
      // Only a local development server may replace the bundled page.
      {"remote refused, folder", remote_and_dir, true, "bundled-dir", "calyvane://wallpaper/wallpaper.html",
       "/opt/dist"},
      {"remote refused", remote_only, true, "explainer (no dev server, no dist)",
       "http://127.0.0.1:1421/wallpaper.html", std::nullopt},
  };
  for (const auto& c : cases) {
    std::vector<std::string> probed;
    const auto s = choose_page_source(c.options, std::nullopt, [&](const std::string& a) {
      probed.push_back(a);
      return c.reachable;
    });
    EXPECT_EQ(s.kind, c.kind) << c.name;
    EXPECT_EQ(s.url, c.url) << c.name;
    EXPECT_EQ(s.map_folder, c.folder) << c.name;
    EXPECT_EQ(s.explainer, c.kind.starts_with("explainer")) << c.name;
    // This loop also passes when nothing was probed, so it limits where a probe may go and does
    // not demand one. The remote cases set reachable to true: a probe of the remote name would
    // fail here, and so would one of the default address.
    for (const auto& a : probed) EXPECT_EQ(a, "127.0.0.1:5173") << c.name;
  }
}

TEST(PageSourceTest, QueryOrderAndEncoding) {
  HostOptions o;
  o.wallpaper_dir = "/d";
  o.seed = "abc";
  o.seed_salt = "m1";
  const auto never = [](const std::string&) { return false; };
  // The query order is fixed: seed, quality, seedsalt.
  EXPECT_TRUE(choose_page_source(o, "high", never).url.ends_with("?seed=abc&quality=high&seedsalt=m1"));
  o.seed = "a b/é";
  o.seed_salt = "";
  // An empty salt drops its parameter, while an empty seed, tested next, is still written as
  // "?seed=". The é becomes two escapes because its two UTF-8 bytes are encoded one by one.
  EXPECT_TRUE(choose_page_source(o, std::nullopt, never).url.ends_with("?seed=a%20b%2F%C3%A9"));
  o.seed = "";
  EXPECT_TRUE(choose_page_source(o, std::nullopt, never).url.ends_with("?seed="));
  HostOptions dev;
  dev.wallpaper_url = "http://localhost:1/p?x=1";
  dev.seed = "s";
  // The page URL already has a query, so the seed is joined with "&" and not a second "?".
  EXPECT_EQ(choose_page_source(dev, std::nullopt, [](const std::string&) { return true; }).url,
            "http://localhost:1/p?x=1&seed=s");
  EXPECT_EQ(percent_encode("AZaz09-._~ %"), "AZaz09-._~%20%25");
}

// Only a non-empty text other than "auto", inside a scene object, counts as a quality. Wrong
// types, a top-level quality and unreadable JSON all give no value rather than an error.
TEST(PageSourceTest, QualityComesFromTheSceneOnly) {
  host_testing::TempDir dir("quality");
  const auto file = dir.path / "s.json";
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {R"({"scene":{"quality":"high"}})", "high"},
      {R"({"scene":{"quality":"auto"}})", std::nullopt},
      {R"({"scene":{"quality":""}})", std::nullopt},
      {R"({"scene":{"quality":3}})", std::nullopt},
      {R"({"scene":"high"})", std::nullopt},
      {R"({"quality":"high"})", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    // The temporary stream closes at the end of this statement, so the text is on file before it
    // is read back.
    std::ofstream(file, std::ios::trunc) << text;
    EXPECT_EQ(read_scene_quality(file.string()), want) << text;
  }
  EXPECT_EQ(read_scene_quality((dir.path / "missing.json").string()), std::nullopt);
  EXPECT_EQ(read_scene_quality(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace calyvane::wallpaper
