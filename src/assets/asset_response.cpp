#include "assets/asset_response.hpp"

#include <array>
#include <vector>

#include <sodium.h>

#include "manifest/app_manifest.hpp"
#include "manifest/content_security_policy.hpp"
#include "assets/embedded_assets.hpp"
#include "logging/log.hpp"

namespace calyvane::assets {

std::string_view mime_type_for(std::string_view path) {
  struct Entry {
    std::string_view ext;
    std::string_view type;
  };
  static constexpr std::array<Entry, 23> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".md", "text/markdown; charset=utf-8"},
      {".txt", "text/plain; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".wasm", "application/wasm"},
      // The local files the asset scheme serves: a video element checks
      // the type before it plays.
      {".gif", "image/gif"},
      {".mp4", "video/mp4"},
      {".m4v", "video/mp4"},
      {".webm", "video/webm"},
      {".mkv", "video/x-matroska"},
      {".mov", "video/quicktime"},
      {".avi", "video/x-msvideo"},
  }};
  // A user's files may carry their extension in capitals ("CLIP.MP4").
  const auto ends_with = [path](std::string_view ext) {
    if (path.size() < ext.size()) return false;
    const auto tail = path.substr(path.size() - ext.size());
    for (std::size_t i = 0; i < ext.size(); ++i) {
      const char c = tail[i];
      if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != ext[i]) return false;
    }
    return true;
  };
  for (const auto& e : kTypes) {
    if (ends_with(e.ext)) return e.type;
  }
  return "application/octet-stream";
}

std::string make_style_nonce() {
  static const bool ready = sodium_init() >= 0;
  (void)ready;
  std::array<unsigned char, 16> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  std::array<char, sodium_base64_ENCODED_LEN(16, sodium_base64_VARIANT_ORIGINAL)> text{};
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  return std::string(text.data());
}

namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

AssetResponse serve_embedded_asset(std::string_view request_path) {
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
    for (auto h : page_script_hashes(path)) hashes.push_back(h);
  }
  response.content_security_policy = manifest::served_csp(hashes, nonce);
  return response;
}

}  // namespace calyvane::assets
