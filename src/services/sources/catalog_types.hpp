#pragma once
// The records that cross the catalog sources' common interface, and their
// JSON forms for the pages.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace calyvane::sources {

// One wallpaper as a search or featured list shows it.
struct CatalogWallpaper {
  std::string id;
  std::string source;
  std::string title;
  std::string thumbnail;
  std::optional<double> duration;  // seconds
  std::optional<std::string> resolution;
  std::vector<std::string> tags;
  std::optional<std::string> page_url;

  bool operator==(const CatalogWallpaper&) const = default;
};

// One page of search results; a failed search is a page with only `error`.
struct SourcePage {
  std::vector<CatalogWallpaper> items;
  std::optional<std::uint32_t> next_page;
  std::optional<std::uint64_t> total;
  std::optional<std::string> error;
};

struct SourceInfo {
  std::string id;
  std::string name;
  std::string base_url;
  std::optional<std::string> description;
  bool available = true;
};

// Everything a source reads about one wallpaper from its page; it never
// leaves the native side.
struct WallpaperDetails {
  std::string id;
  std::string source;
  std::string title;
  std::string thumbnail;
  std::string download_url;
  std::optional<std::string> video_url;
  std::optional<std::string> page_url;
  std::string resolution;
  std::vector<std::string> tags;
  std::optional<std::uint64_t> file_size;
};

struct DownloadInfo {
  std::string url;
  std::string mime_type;
  std::string resolution;
};

// The JSON forms, keys in the order the pages have always had them.
nlohmann::ordered_json wallpapers_json(const std::vector<CatalogWallpaper>& items);
nlohmann::ordered_json source_page_json(const SourcePage& page);
nlohmann::ordered_json source_infos_json(const std::vector<SourceInfo>& infos);

}  // namespace calyvane::sources
