/*
 * Turns a host into the addresses a connection may use. The policy matters twice: resolver_for
 * lets it choose the resolver, and guarded_resolve lets it filter the addresses found. Both
 * resolvers are stateless, so one shared instance of each is enough.
 */
#include "services/http/resolver.hpp"

#include <fmt/format.h>

#include "platform/net_address.hpp"

namespace calyvane::http {

namespace {

class SystemResolver final : public Resolver {
 public:
  std::expected<std::vector<IpAddress>, std::string> resolve(const std::string& host) const override {
    return platform::lookup_host_addresses(host);
  }
};

class NoLookupResolver final : public Resolver {
 public:
  std::expected<std::vector<IpAddress>, std::string> resolve(const std::string& host) const override {
    return std::unexpected(fmt::format("name lookups are off in this run: '{}'", host));
  }
};

}  // namespace

std::shared_ptr<const Resolver> system_resolver() {
  // Created on the first call; the language makes this initialisation safe across threads.
  static const auto r = std::make_shared<const SystemResolver>();
  return r;
}

std::shared_ptr<const Resolver> no_lookup_resolver() {
  static const auto r = std::make_shared<const NoLookupResolver>();
  return r;
}

std::shared_ptr<const Resolver> resolver_for(const AddressPolicy& policy) {
  return policy.allows_name_lookup() ? system_resolver() : no_lookup_resolver();
}

HttpResult<std::vector<IpAddress>> guarded_resolve(const std::string& host, const Resolver& resolver,
                                                   const AddressPolicy& policy) {
  std::vector<IpAddress> found;
  std::string bare = host;
  // Without the brackets, "[::1]" can be recognised as a literal and skips the lookup, but not the
  // policy check below.
  if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
  if (auto literal = parse_ip_literal(bare)) {
    found.push_back(*literal);
  } else {
    auto looked_up = resolver.resolve(host);
    if (!looked_up) return http_fail(HttpError::Kind::Connect, looked_up.error());
    found = std::move(*looked_up);
  }
  std::vector<IpAddress> kept;
  // A name with one admitted and one refused address keeps the admitted one. Callers must connect
  // to the returned addresses, as a second lookup could give unfiltered ones.
  for (const auto& a : found)
    if (policy.admits(a)) kept.push_back(a);
  // An empty lookup result ends here too, so a successful return holds at least one address.
  if (kept.empty())
    return http_fail(HttpError::Kind::Connect, fmt::format("SSRF guard: '{}' resolves only to non-public addresses", host));
  return kept;
}

}  // namespace calyvane::http
