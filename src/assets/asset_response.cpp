/*
 * Turns a request path into a complete response: it strips the path, looks the asset up,
 * decompresses it and builds the matching content security policy. The 404 and 500 answers carry a
 * policy too, with the bundle hashes and no nonce. For HTML pages, the nonce written into the body
 * must be the one handed to the policy, or the browser would reject the page's styles.
 */
#include "assets/asset_response.hpp"

#include <array>
#include <vector>

#include <sodium.h>

#include "manifest/app_manifest.hpp"
#include "manifest/content_security_policy.hpp"
#include "assets/embedded_assets.hpp"
#include "core/mime_type.hpp"
#include "logging/log.hpp"

namespace calyvane::assets {

std::string make_style_nonce() {
  static const bool ready = sodium_init() >= 0;
  (void)ready;
  std::array<unsigned char, 16> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  // The length includes the closing NUL: 16 bytes make 24 base64 characters, so the array holds
  // 25.
  std::array<char, sodium_base64_ENCODED_LEN(16, sodium_base64_VARIANT_ORIGINAL)> text{};
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  return std::string(text.data());
}

namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // An empty search text is found at every position, so the loop would never end.
  if (from.empty()) return;
  // The search resumes behind the inserted text, so a replacement that contains the placeholder is
  // not replaced again.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

AssetResponse serve_embedded_asset(std::string_view request_path) {
  // Without "?" or "#" the whole path is kept; "/settings2.html?x=1" becomes "/settings2.html".
  std::string_view path = request_path.substr(0, request_path.find_first_of("?#"));
  if (path.empty() || path == "/") path = "/index.html";

  std::vector<std::string_view> hashes = bundle_script_hashes();
  AssetResponse response;
  const auto asset = find_embedded_asset(path);
  if (!asset) {
    response.status = 404;
    response.mime_type = "text/plain; charset=utf-8";
    response.content_security_policy = manifest::served_csp(hashes, {});
    return response;
  }
  auto bytes = decompress_asset(*asset);
  if (!bytes) {
    log::error("ASSETS", "embedded asset does not decompress", {{"path", std::string(path)}});
    response.status = 500;
    response.mime_type = "text/plain; charset=utf-8";
    response.content_security_policy = manifest::served_csp(hashes, {});
    return response;
  }
  response.mime_type = std::string(mime_type_for(path));
  response.body = std::move(*bytes);
  std::string nonce;
  if (path.ends_with(".html")) {
    nonce = make_style_nonce();
    replace_all(response.body, manifest::app_manifest().style_nonce_placeholder, nonce);
    // Only pages add hashes of inline scripts; other assets keep the bundle hashes and an empty
    // nonce.
    for (auto h : page_script_hashes(path)) hashes.push_back(h);
  }
  response.content_security_policy = manifest::served_csp(hashes, nonce);
  return response;
}

}  // namespace calyvane::assets
