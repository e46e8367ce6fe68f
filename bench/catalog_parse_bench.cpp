// Listing pages parsed per second by each catalog source: the HTML tree,
// the selector queries and the records, on a listing of 60 cards built from
// the shapes of the fixture pages (no request is sent).
#include <benchmark/benchmark.h>

#include <string>

#include "services/sources/motionbgs.hpp"
#include "services/sources/mylivewallpapers.hpp"

namespace {

using namespace calyvane::sources;

// Both benchmarks build their page once, before the timing loop, and parse that same string in
// every iteration, so the cost of building the text stays out of the figures. Each page builder
// feeds one parser, and both parsers are given kOrigin. The first page's card links are absolute
// and begin with that origin, while the second page's links are relative to the site root.
constexpr std::string_view kOrigin = "https://site.test";

std::string mylivewallpapers_listing() {
  std::string html = "<!DOCTYPE html><html><head><title>t</title></head><body><main><div class=\"grid\">";
  for (int i = 0; i < 60; ++i) {
    // One id goes into both the link and the image, so no two cards are equal: i = 7 gives
    // /wallpaper-7/ and wallpaper-7.jpg.
    const std::string id = "wallpaper-" + std::to_string(i);
    html += "<a class=\"post tag-space tag-stars category-4k\" href=\"https://site.test/" + id +
            "/\" style=\"background-image: url(https://img.test/" + id + ".jpg)\"><div class=\"meta\"><span>" +
            "Nature</span></div><h2 class=\"archive-post-title\">Wallpaper " + std::to_string(i) + "</h2></a>";
  }
  html += "</div><nav><a href=\"/page/2/\">2</a><a href=\"/page/3/\">3</a></nav></main></body></html>";
  return html;
}

std::string motionbgs_listing() {
  std::string html = "<!DOCTYPE html><html><body><header><a href=\"/\">home</a></header><main>";
  for (int i = 0; i < 60; ++i) {
    const std::string id = "wallpaper-" + std::to_string(i);
    html += "<a href=\"/" + id + "/\"><figure><img src=\"/t/" + id + ".jpg\"></figure><span>Wallpaper " +
            std::to_string(i) + "</span><span>1920x1080</span></a>";
  }
  // The tag link and the page link sit beside the cards in the same main element, so the parser
  // also meets anchors that hold no figure.
  html += "<a href=\"/tag:nature\">nature</a><a href=\"/2/\">2</a></main></body></html>";
  return html;
}

void BM_MyLiveWallpapersListing(benchmark::State& state) {
  const std::string html = mylivewallpapers_listing();
  for (auto _ : state) {
    auto page = parse_mylivewallpapers_search(html, kOrigin, true, 1);
    // Without this the compiler could drop work whose result is unused.
    benchmark::DoNotOptimize(page);
  }
  // An item is one whole page, not one of its 60 cards.
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_MyLiveWallpapersListing);

void BM_MotionBgsListing(benchmark::State& state) {
  const std::string html = motionbgs_listing();
  for (auto _ : state) {
    auto page = parse_motionbgs_search(html, kOrigin, 1);
    benchmark::DoNotOptimize(page);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_MotionBgsListing);

}  // namespace
