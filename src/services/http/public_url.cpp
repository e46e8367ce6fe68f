/*
 * Judges a URL by its scheme first and then by the kind of its host. Addresses are put to the
 * address policy and names to the domain rules, without any lookup. The shorter overloads supply
 * the parsing and the active policy.
 */
#include "services/http/public_url.hpp"

namespace calyvane::http {

namespace {
// The cloud instance-metadata service's well-known name.
constexpr std::string_view kMetadataHost = "metadata.google.internal";
}  // namespace

// The leading dot in each suffix matters: shop.mylocal is not mistaken for a name under .local.
bool is_public_domain_name(std::string_view d) {
  if (d == "localhost" || d.ends_with(".localhost")) return false;
  if (d == kMetadataHost) return false;
  if (d.ends_with(".local") || d.ends_with(".internal")) return false;
  if (d.find('.') == std::string_view::npos) return false;
  return true;
}

bool is_public_http_url(const ParsedUrl& url, const AddressPolicy& policy) {
  if (url.scheme() != "http" && url.scheme() != "https") return false;
  switch (url.host_kind()) {
    case ParsedUrl::HostKind::None:
      return false;
    case ParsedUrl::HostKind::Ipv4:
    case ParsedUrl::HostKind::Ipv6:
      // The dereference relies on ParsedUrl setting an address for both of these host kinds.
      return policy.admits(*url.address());
    case ParsedUrl::HostKind::Domain:
      return !url.host().empty() && is_public_domain_name(url.host());
  }
  return false;
}

bool is_public_http_url(const ParsedUrl& url) { return is_public_http_url(url, active_address_policy()); }

bool is_public_http_url(std::string_view text) {
  auto url = parse_url(text);
  return url && is_public_http_url(*url);
}

}  // namespace calyvane::http
