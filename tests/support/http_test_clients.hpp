#pragma once
// Guarded clients for tests: the product's settings, but loopback addresses
// only, a fake resolver, no proxy from the environment, and short limits.
#include <chrono>
#include <memory>

#include "services/http/client.hpp"
#include "support/fake_resolver.hpp"

namespace calyvane::testing {

inline http::ClientConfig for_tests(http::ClientConfig c, std::shared_ptr<FakeResolver> resolver,
                                    const http::AddressPolicy& policy = http::loopback_only_policy()) {
  c.policy = &policy;
  c.resolver = resolver ? resolver : std::make_shared<FakeResolver>();
  c.proxy = http::ClientConfig::Proxy::None;
  c.overall_timeout = std::chrono::seconds(5);
  c.connect_timeout = std::chrono::seconds(2);
  return c;
}

inline http::HttpClient build_test_client(http::ClientConfig c) {
  auto client = http::HttpClient::build(std::move(c));
  if (!client) throw std::runtime_error(client.error().text);
  return std::move(*client);
}

}  // namespace calyvane::testing
