#pragma once
// The raw records of the asset table that the build generates from the web
// build output (web/tools/pack-assets.mjs). Read them through
// embedded_assets.hpp, never directly.
#include <cstddef>
#include <cstdint>

namespace calyvane::assets::generated {

struct RawAsset {
  const char* path;          // as requested by a page, beginning with "/"
  std::uint32_t offset;      // of its Brotli stream in the blob
  std::uint32_t packed_size; // bytes of the Brotli stream
  std::uint32_t size;        // bytes once decompressed
};

struct RawPageHash {
  const char* page;
  const char* hash;  // "'sha256-…'"
};

// All arrays end with a null record; the counts exclude it. kAssets is
// sorted by path (byte order).
extern const unsigned char* const kBlob;
extern const RawAsset kAssets[];
extern const std::size_t kAssetCount;
extern const char* const kBundleHashes[];
extern const std::size_t kBundleHashCount;
extern const RawPageHash kPageHashes[];
extern const std::size_t kPageHashCount;

}  // namespace calyvane::assets::generated
