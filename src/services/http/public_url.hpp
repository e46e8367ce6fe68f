#pragma once
// The check that a URL may be requested or handed to the external player:
// an http or https URL whose host is a public address or a public-looking
// domain name. It looks at the URL's form only; the guarded clients also
// check every address a name resolves to when they connect.
#include <string_view>

#include "services/http/address_policy.hpp"
#include "core/ip_address.hpp"
#include "services/http/url.hpp"

namespace calyvane::http {

// With the process's policy (active_address_policy). A URL that does not
// parse gives false.
bool is_public_http_url(std::string_view url);
bool is_public_http_url(const ParsedUrl& url);
bool is_public_http_url(const ParsedUrl& url, const AddressPolicy& policy);

// The domain-name rules alone (the name already lower-case ASCII): false for
// localhost, *.localhost, *.local, *.internal, the instance-metadata name
// and single-label names.
bool is_public_domain_name(std::string_view domain);

}  // namespace calyvane::http
