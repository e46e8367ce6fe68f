#pragma once
// The proxy a request goes through, chosen from the environment the way
// curl and most tools read it. The client decides this itself (and tells
// curl the result) so that it always knows whether a connection goes to the
// target or to a proxy.
#include <optional>
#include <string>

#include "services/http/url.hpp"

namespace calyvane::http {

// https: https_proxy, HTTPS_PROXY; http: http_proxy (the upper-case form is
// ignored, as a CGI program could be handed it); then all_proxy, ALL_PROXY.
// no_proxy / NO_PROXY: "*" for every host, else a list of names (a name also
// covers its sub-domains; a leading dot is ignored) and addresses.
std::optional<std::string> proxy_from_environment(const ParsedUrl& url);

}  // namespace calyvane::http
