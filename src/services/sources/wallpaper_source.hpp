#pragma once
// The common interface of the catalog sources. The catalog commands hold
// sources only through it and never know which site they talk to. A source
// holds nothing but its shared HTTP client, so its operations may run at the
// same time on several worker threads; they block the calling thread (run
// them on the blocking pool) and end early when `stop` is requested.
#include <expected>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "services/sources/catalog_types.hpp"
#include "core/source_error.hpp"

namespace calyvane::sources {

template <typename T>
using SourceResult = std::expected<T, SourceError>;

class WallpaperSource {
 public:
  virtual ~WallpaperSource() = default;

  virtual std::string id() const = 0;
  virtual std::string name() const = 0;
  // The site's HTTPS origin, without a trailing "/".
  virtual std::string base_url() const = 0;
  // One page of results; an absent page means 1.
  virtual SourceResult<SourcePage> search(std::string_view query, std::optional<std::uint32_t> page,
                                          std::stop_token stop = {}) const = 0;
  virtual SourceResult<WallpaperDetails> get_details(std::string_view id, std::stop_token stop = {}) const = 0;
  // The details' download link; the quality is not used by either site.
  SourceResult<DownloadInfo> get_download_info(std::string_view id, std::string_view quality,
                                               std::stop_token stop = {}) const;
  // The items of the first listing page.
  SourceResult<std::vector<CatalogWallpaper>> get_featured(std::stop_token stop = {}) const;
  virtual bool health_check(std::stop_token stop = {}) const = 0;
  // Extra headers a request for this source's media must carry.
  virtual std::map<std::string, std::string> download_headers(std::string_view url, std::stop_token stop = {}) const = 0;
  virtual SourceInfo info() const = 0;
};

// Makes a link found in a page absolute: "http(s)://..." unchanged, "//..."
// as https, "/..." after the origin, anything else after the origin and "/".
std::string resolve_url(std::string_view base, std::string_view href);

// A query encoded for a URL: unreserved ASCII kept, every other byte %XX.
std::string encode_query(std::string_view query);

// `href` cut at its first "?" or "#", with a leading `origin` removed.
std::string pager_path(std::string_view href, std::string_view origin);

}  // namespace calyvane::sources
