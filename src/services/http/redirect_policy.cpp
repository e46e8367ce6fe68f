/*
 * Decides whether a redirect may be followed, counting hops before it looks at the target.
 */
#include "services/http/redirect_policy.hpp"

#include "services/http/public_url.hpp"

namespace calyvane::http {

std::expected<void, std::string> redirect_policy(const RedirectAttempt& attempt, const AddressPolicy& policy) {
  // The first redirect arrives with one URL in previous, the fourth with four and passes, the
  // fifth with five and is refused.
  if (attempt.previous.size() > 4) return std::unexpected(std::string("Too many redirects"));
  if (is_public_http_url(attempt.target, policy)) return {};
  return std::unexpected(std::string("Redirect blocked: non-public or non-HTTP(S) host"));
}

std::expected<void, std::string> redirect_policy(const RedirectAttempt& attempt) {
  return redirect_policy(attempt, active_address_policy());
}

}  // namespace calyvane::http
