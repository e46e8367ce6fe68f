/*
 * Builds the non-virtual operations of a source on its virtual search and get_details, passing
 * their errors on unchanged, and supplies the text helpers for links and queries.
 */
#include "services/sources/wallpaper_source.hpp"

#include "core/percent_encode.hpp"

namespace calyvane::sources {

SourceResult<DownloadInfo> WallpaperSource::get_download_info(std::string_view id, std::string_view,
                                                              std::stop_token stop) const {
  auto details = get_details(id, stop);
  if (!details) return std::unexpected(details.error());
  // The type is fixed, whatever the link's ending.
  return DownloadInfo{details->download_url, "video/mp4", details->resolution};
}

SourceResult<std::vector<CatalogWallpaper>> WallpaperSource::get_featured(std::stop_token stop) const {
  auto page = search("", std::nullopt, stop);
  if (!page) return std::unexpected(page.error());
  return std::move(page->items);
}

std::string resolve_url(std::string_view base, std::string_view href) {
  if (href.starts_with("http://") || href.starts_with("https://")) return std::string(href);
  // Must come before the test for a single "/", which "//cdn/x" would also pass, wrongly gaining
  // the origin in front.
  if (href.starts_with("//")) return "https://" + std::string(href.substr(2));
  if (href.starts_with("/")) return std::string(base) + std::string(href);
  return std::string(base) + "/" + std::string(href);
}

std::string encode_query(std::string_view query) { return percent_encode(query); }

std::string pager_path(std::string_view href, std::string_view origin) {
  const auto cut = href.find_first_of("?#");
  std::string_view rest = cut == std::string_view::npos ? href : href.substr(0, cut);
  if (!origin.empty() && rest.starts_with(origin)) rest.remove_prefix(origin.size());
  return std::string(rest);
}

}  // namespace calyvane::sources
