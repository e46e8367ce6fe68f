// Any bytes as a catalog page, behind a plain C entry point for the clang
// harness: the HTML tree, the selectors and both sources' records must come
// through without a crash, whatever the page.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "services/sources/motionbgs.hpp"
#include "services/sources/mylivewallpapers.hpp"

extern "C" int calyvane_fuzz_catalog_html(const std::uint8_t* data, std::size_t size) {
  using namespace calyvane::sources;
  const std::string_view html(reinterpret_cast<const char*>(data), size);
  constexpr std::string_view origin = "https://site.test";
  (void)parse_mylivewallpapers_search(html, origin, size % 2 == 0, 1);
  (void)parse_mylivewallpapers_details(html, origin, "id", "https://site.test/id/");
  (void)parse_motionbgs_search(html, origin, 2);
  (void)parse_motionbgs_details(html, origin, "id", "https://site.test/id");
  return 0;
}
