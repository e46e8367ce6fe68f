/*
 * Answers host lookups from entries a test sets up beforehand with add() and fail(), and records
 * each name asked for, whether or not it is known.
 */
#include "support/fake_resolver.hpp"

#include <stdexcept>

#include "support/loopback_sentinel.hpp"

namespace calyvane::testing {

FakeResolver& FakeResolver::add(std::string host, std::vector<std::string> addresses) {
  ensure_loopback_sentinel();
  // A second add() for the same host appends; an empty list makes the host known without
  // addresses.
  auto& list = table_[std::move(host)];
  for (const auto& a : addresses) {
    auto ip = http::parse_ip_literal(a);
    if (!ip) throw std::invalid_argument("not an address: " + a);
    list.push_back(*ip);
  }
  return *this;
}

FakeResolver& FakeResolver::fail(std::string host, std::string error) {
  failures_[std::move(host)] = std::move(error);
  return *this;
}

std::expected<std::vector<http::IpAddress>, std::string> FakeResolver::resolve(const std::string& host) const {
  {
    std::lock_guard lock(lock_);
    lookups_.push_back(host);
  }
  // A failure set for a host wins over its addresses.
  if (auto f = failures_.find(host); f != failures_.end()) return std::unexpected(f->second);
  if (auto it = table_.find(host); it != table_.end()) return it->second;
  return std::unexpected("fake resolver: no such host '" + host + "'");
}

std::vector<std::string> FakeResolver::lookups() const {
  std::lock_guard lock(lock_);
  return lookups_;
}

}  // namespace calyvane::testing
