#pragma once
// What a catalog source is built from: its site's origin, its own HTTP
// client, and the address rule that links taken from its pages must pass.
#include <string>

#include "services/http/address_policy.hpp"
#include "services/http/client.hpp"

namespace calyvane::sources {

struct SourceConfig {
  // "https://host", without a trailing "/".
  std::string origin;
  http::HttpClient client;
  // Null: the process's policy.
  const http::AddressPolicy* policy = nullptr;
};

}  // namespace calyvane::sources
