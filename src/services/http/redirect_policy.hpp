#pragma once
// The rule every redirect of the guarded clients must pass.
#include <expected>
#include <span>
#include <string>

#include "services/http/address_policy.hpp"
#include "services/http/url.hpp"

namespace calyvane::http {

struct RedirectAttempt {
  const ParsedUrl& target;
  // The first URL of the request and every redirect target so far,
  // including the URL that answered with this redirect.
  std::span<const std::string> previous;
  int status = 0;
};

// Follow (an empty value) or refuse with a message: "Too many redirects"
// once more than four URLs were visited (so at most 4 redirects are
// followed), "Redirect blocked: non-public or non-HTTP(S) host" when the
// target fails the public-URL check under the given policy.
std::expected<void, std::string> redirect_policy(const RedirectAttempt& attempt, const AddressPolicy& policy);
std::expected<void, std::string> redirect_policy(const RedirectAttempt& attempt);

}  // namespace calyvane::http
