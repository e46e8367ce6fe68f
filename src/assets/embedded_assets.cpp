/*
 * Gives typed access to the generated asset table and unpacks single Brotli streams from its blob.
 * Lookups return views into static data, so they copy no asset bytes and stay valid while the
 * program runs; only decompression allocates a body. A caller finds an asset first and then passes
 * it on to be decompressed.
 */
#include "assets/embedded_assets.hpp"

#include <algorithm>

#include <brotli/decode.h>

#include "assets/embedded_asset_table.hpp"

namespace calyvane::assets {
namespace {

EmbeddedAsset to_asset(const generated::RawAsset& raw) {
  return EmbeddedAsset{
      .path = raw.path,
      .compressed = {generated::kBlob + raw.offset, raw.packed_size},
      .size = raw.size,
  };
}

}  // namespace

std::vector<EmbeddedAsset> embedded_assets() {
  std::vector<EmbeddedAsset> out;
  out.reserve(generated::kAssetCount);
  for (std::size_t i = 0; i < generated::kAssetCount; ++i) out.push_back(to_asset(generated::kAssets[i]));
  return out;
}

std::optional<EmbeddedAsset> find_embedded_asset(std::string_view path) {
  const auto* begin = generated::kAssets;
  const auto* end = generated::kAssets + generated::kAssetCount;
  // Binary search relies on the table's byte order, which is also how string_view compares.
  const auto* it = std::lower_bound(begin, end, path, [](const generated::RawAsset& a, std::string_view p) {
    return std::string_view(a.path) < p;
  });
  // The search yields the first path not less than the one asked for: "/b" among "/a" and "/c"
  // lands on "/c", so equality must be checked.
  if (it == end || std::string_view(it->path) != path) return std::nullopt;
  return to_asset(*it);
}

Result<std::string> decompress_asset(const EmbeddedAsset& asset) {
  // One spare byte so a stream longer than recorded is caught, not cut.
  std::string out(asset.size + 1, '\0');
  std::size_t decoded = out.size();
  const BrotliDecoderResult r =
      BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(), &decoded,
                              reinterpret_cast<std::uint8_t*>(out.data()));
  // For a recorded size of 100 the buffer has 101 bytes: a stream of 101 decodes but fails the
  // size check, a longer one fails in the decoder, and a shorter one fails the size check.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.size) {
    return fail_coded("E_ASSET_CORRUPT", asset.path);
  }
  out.resize(decoded);
  return out;
}

std::vector<std::string_view> bundle_script_hashes() {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < generated::kBundleHashCount; ++i) out.emplace_back(generated::kBundleHashes[i]);
  return out;
}

std::vector<std::string_view> page_script_hashes(std::string_view page) {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < generated::kPageHashCount; ++i) {
    // Compares the text, not the pointers; a page without inline scripts gets an empty list.
    if (page == generated::kPageHashes[i].page) out.emplace_back(generated::kPageHashes[i].hash);
  }
  return out;
}

}  // namespace calyvane::assets
