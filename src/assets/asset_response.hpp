#pragma once
// What the application scheme answers for a path of the embedded table:
// the decompressed bytes, their media type and the content security policy
// for that response. Pages get a fresh style nonce in place of the
// placeholder on every request, and the policy names that nonce and every
// script hash the page may run.
#include <string>
#include <string_view>

namespace calyvane::assets {

struct AssetResponse {
  int status = 200;
  std::string mime_type;
  std::string body;
  std::string content_security_policy;
};

// A fresh random nonce: 16 bytes in standard base64.
std::string make_style_nonce();

// Serves a request path ("/settings2.html", "/" for "/index.html"; a query
// or fragment is ignored). 404 with an empty body when the table has no
// such path, 500 when its stream is corrupt.
AssetResponse serve_embedded_asset(std::string_view request_path);

}  // namespace calyvane::assets
