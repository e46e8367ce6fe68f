// Fuzzes the catalog sources' page reading (see catalog_html_entry.cpp).
#include <cstddef>
#include <cstdint>

extern "C" int calyvane_fuzz_catalog_html(const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return calyvane_fuzz_catalog_html(data, size);
}
