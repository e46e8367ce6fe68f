#pragma once
// A resolver with a fixed table, so tests never look up a real name.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "services/http/resolver.hpp"

namespace calyvane::testing {

class FakeResolver final : public http::Resolver {
 public:
  // Addresses as text ("10.0.0.1", "::1").
  FakeResolver& add(std::string host, std::vector<std::string> addresses);
  FakeResolver& fail(std::string host, std::string error);

  std::expected<std::vector<http::IpAddress>, std::string> resolve(const std::string& host) const override;
  std::vector<std::string> lookups() const;

 private:
  std::map<std::string, std::vector<http::IpAddress>> table_;
  std::map<std::string, std::string> failures_;
  mutable std::mutex lock_;
  mutable std::vector<std::string> lookups_;
};

}  // namespace calyvane::testing
