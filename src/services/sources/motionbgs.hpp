#pragma once
// The catalog source "motionbgs": an animated-wallpaper site read as HTML.
// Its layout has changed over the years, so a search reads the current
// layout first and then three older card layouts.
#include "services/sources/source_config.hpp"
#include "services/sources/wallpaper_source.hpp"

namespace calyvane::sources {

inline constexpr std::string_view kMotionBgsOrigin = "https://motionbgs.com";

class MotionBgsSource final : public WallpaperSource {
 public:
  explicit MotionBgsSource(SourceConfig config) : config_(std::move(config)) {}

  std::string id() const override { return "motionbgs"; }
  std::string name() const override { return "MotionBGs"; }
  std::string base_url() const override { return config_.origin; }
  SourceResult<SourcePage> search(std::string_view query, std::optional<std::uint32_t> page,
                                  std::stop_token stop = {}) const override;
  SourceResult<WallpaperDetails> get_details(std::string_view id, std::stop_token stop = {}) const override;
  bool health_check(std::stop_token stop = {}) const override;
  std::map<std::string, std::string> download_headers(std::string_view, std::stop_token = {}) const override {
    return {};
  }
  SourceInfo info() const override;

 private:
  SourceResult<std::string> fetch(std::string_view url, std::stop_token stop) const;
  SourceConfig config_;
};

// The records of the site's pages, without any request.
SourceResult<SourcePage> parse_motionbgs_search(std::string_view html, std::string_view origin, std::uint32_t page);
SourceResult<WallpaperDetails> parse_motionbgs_details(std::string_view html, std::string_view origin,
                                                       std::string_view id, std::string page_url);

// "2:30" -> 150, "1:02:03" -> 3723; anything else gives nothing.
std::optional<double> parse_card_duration(std::string_view text);

}  // namespace calyvane::sources
