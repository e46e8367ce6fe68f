#pragma once
// The pages' content security policy: the manifest's base text, and the
// text sent with a served page, whose script-src also names the script
// hashes and whose style-src names the page's fresh style nonce.
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace calyvane::manifest {

using CspDirectives = std::vector<std::pair<std::string, std::vector<std::string>>>;

// "name src src; name src" in the given order.
std::string csp_text(const CspDirectives& directives);

// The production policy of the manifest, unextended.
std::string base_csp();

// The development policy: the base with 'unsafe-inline' in script-src.
std::string dev_csp();

// The policy for one response: script hashes ("'sha256-…'") added to
// script-src and, when `style_nonce` is not empty, "'nonce-…'" to style-src.
std::string served_csp(std::span<const std::string_view> script_hashes, std::string_view style_nonce);

}  // namespace calyvane::manifest
