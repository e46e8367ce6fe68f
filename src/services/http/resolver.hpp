#pragma once
// Name resolution of the guarded clients: a replaceable resolver, and the
// guard that keeps only the addresses the address policy admits.
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "services/http/address_policy.hpp"
#include "services/http/http_error.hpp"
#include "core/ip_address.hpp"

namespace calyvane::http {

class Resolver {
 public:
  virtual ~Resolver() = default;
  // The addresses of a host name (never a literal), or the resolver's text.
  virtual std::expected<std::vector<IpAddress>, std::string> resolve(const std::string& host) const = 0;
};

// The operating system's resolver.
std::shared_ptr<const Resolver> system_resolver();
// Refuses every name: for runs that must not look names up.
std::shared_ptr<const Resolver> no_lookup_resolver();
// The system resolver, or no lookups when the policy forbids them.
std::shared_ptr<const Resolver> resolver_for(const AddressPolicy& policy);

// The guarding resolver's operation. A literal stands for itself; other
// names go to the resolver. Keeps, in order, the addresses the policy
// admits; none kept is the error "SSRF guard: '{host}' resolves only to
// non-public addresses". Every failure is a connect failure.
HttpResult<std::vector<IpAddress>> guarded_resolve(const std::string& host, const Resolver& resolver,
                                                   const AddressPolicy& policy);

}  // namespace calyvane::http
