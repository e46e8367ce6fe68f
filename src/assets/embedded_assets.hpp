#pragma once
// The front end's build output, compiled into the executable: every file as
// one Brotli stream, looked up by its exact path ("/settings2.html",
// "/assets/settings2-1a2b3c4d.js"), and the script hashes that complete the
// pages' content security policy.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace calyvane::assets {

struct EmbeddedAsset {
  std::string_view path;
  std::span<const std::uint8_t> compressed;
  std::size_t size = 0;  // decompressed
};

// Every asset, sorted by path. Empty when the program was built without
// the web front end.
std::vector<EmbeddedAsset> embedded_assets();

// Exact-path lookup; no normalisation of any kind.
std::optional<EmbeddedAsset> find_embedded_asset(std::string_view path);

// The asset's bytes. Fails with E_ASSET_CORRUPT when the stream does not
// decompress to exactly the recorded size.
Result<std::string> decompress_asset(const EmbeddedAsset& asset);

// "'sha256-…'" of every script bundle, page-independent.
std::vector<std::string_view> bundle_script_hashes();

// "'sha256-…'" of the inline scripts of one page ("/settings2.html").
std::vector<std::string_view> page_script_hashes(std::string_view page);

}  // namespace calyvane::assets
