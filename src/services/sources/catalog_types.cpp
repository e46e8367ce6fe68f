/*
 * Turns the catalog records into JSON, writing keys in the order of the assignments, because
 * ordered_json keeps insertion order. An optional field without a value leaves its key out.
 */
#include "services/sources/catalog_types.hpp"

#include <cmath>

namespace calyvane::sources {

nlohmann::ordered_json wallpapers_json(const std::vector<CatalogWallpaper>& items) {
  // Starting from an array makes an empty list come out as [] and not null.
  auto out = nlohmann::ordered_json::array();
  for (const auto& w : items) {
    nlohmann::ordered_json o;
    o["id"] = w.id;
    o["source"] = w.source;
    o["title"] = w.title;
    o["thumbnail"] = w.thumbnail;
    // An absent duration has no key, while NaN or infinity gives a key with null.
    if (w.duration) {
      // A number that is not finite has no JSON form.
      if (std::isfinite(*w.duration)) o["duration"] = *w.duration;
      else o["duration"] = nullptr;
    }
    if (w.resolution) o["resolution"] = *w.resolution;
    o["tags"] = w.tags;
    if (w.page_url) o["pageUrl"] = *w.page_url;
    out.push_back(std::move(o));
  }
  return out;
}

nlohmann::ordered_json source_page_json(const SourcePage& page) {
  nlohmann::ordered_json o;
  // Written even for a failed search, which then has an empty items array beside its error.
  o["items"] = wallpapers_json(page.items);
  if (page.next_page) o["nextPage"] = *page.next_page;
  if (page.total) o["total"] = *page.total;
  if (page.error) o["error"] = *page.error;
  return o;
}

nlohmann::ordered_json source_infos_json(const std::vector<SourceInfo>& infos) {
  auto out = nlohmann::ordered_json::array();
  for (const auto& i : infos) {
    nlohmann::ordered_json o;
    o["id"] = i.id;
    o["name"] = i.name;
    o["baseUrl"] = i.base_url;
    o["available"] = i.available;
    if (i.description) o["description"] = *i.description;
    out.push_back(std::move(o));
  }
  return out;
}

}  // namespace calyvane::sources
