/*
 * Turns the manifest's directive list into policy text. Each variant edits its own copy of the
 * list before csp_text joins it, so the manifest's entries stay as loaded. A directive the
 * manifest lacks is not created, so additions meant for it drop out.
 */
#include "manifest/content_security_policy.hpp"

#include "manifest/app_manifest.hpp"

namespace calyvane::manifest {

std::string csp_text(const CspDirectives& directives) {
  std::string out;
  for (const auto& [name, sources] : directives) {
    // Empty output marks the first directive, so "; " stands only between directives and never
    // trails.
    if (!out.empty()) out += "; ";
    out += name;
    for (const auto& s : sources) {
      out += ' ';
      out += s;
    }
  }
  return out;
}

std::string base_csp() { return csp_text(app_manifest().csp); }

std::string dev_csp() {
  CspDirectives d = app_manifest().csp;
  for (auto& [name, sources] : d) {
    if (name == "script-src") sources.emplace_back("'unsafe-inline'");
  }
  return csp_text(d);
}

std::string served_csp(std::span<const std::string_view> script_hashes, std::string_view style_nonce) {
  CspDirectives d = app_manifest().csp;
  for (auto& [name, sources] : d) {
    if (name == "script-src") {
      for (auto h : script_hashes) sources.emplace_back(h);
    } else if (name == "style-src" && !style_nonce.empty()) {
      sources.push_back("'nonce-" + std::string(style_nonce) + "'");
    }
  }
  return csp_text(d);
}

}  // namespace calyvane::manifest
