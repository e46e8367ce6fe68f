#pragma once
// The catalog source "mylivewallpapers": a live-wallpaper site read as HTML.
#include "services/sources/source_config.hpp"
#include "services/sources/wallpaper_source.hpp"

namespace calyvane::sources {

inline constexpr std::string_view kMyLiveWallpapersOrigin = "https://mylivewallpapers.com";

class MyLiveWallpapersSource final : public WallpaperSource {
 public:
  explicit MyLiveWallpapersSource(SourceConfig config) : config_(std::move(config)) {}

  std::string id() const override { return "mylivewallpapers"; }
  std::string name() const override { return "My Live Wallpapers"; }
  std::string base_url() const override { return config_.origin; }
  SourceResult<SourcePage> search(std::string_view query, std::optional<std::uint32_t> page,
                                  std::stop_token stop = {}) const override;
  SourceResult<WallpaperDetails> get_details(std::string_view id, std::stop_token stop = {}) const override;
  bool health_check(std::stop_token stop = {}) const override;
  std::map<std::string, std::string> download_headers(std::string_view url, std::stop_token stop = {}) const override;
  SourceInfo info() const override;

  // The page's text, or the failure of the request or of its status.
  SourceResult<std::string> fetch_source_page(std::string_view url, std::stop_token stop = {}) const;

 private:
  SourceConfig config_;
};

// The tag words of a card's class text: every word "tag-x" gives "x".
std::vector<std::string> collect_tag_classes(std::string_view class_text);

// The records of the site's pages, without any request: for tests, fuzzing
// and benchmarks.
SourceResult<SourcePage> parse_mylivewallpapers_search(std::string_view html, std::string_view origin,
                                                       bool query_empty, std::uint32_t page);
SourceResult<WallpaperDetails> parse_mylivewallpapers_details(std::string_view html, std::string_view origin,
                                                              std::string_view id, std::string page_url);

}  // namespace calyvane::sources
