/*
 * Decides which addresses outside requests may reach: public ones normally, or loopback only in a
 * build with test hooks whose environment asks for it. The choice is made on the first call to
 * active_address_policy() and kept for the process.
 */
#include "services/http/address_policy.hpp"

#include <cstdlib>
#include <string>

#include "logging/log.hpp"

namespace calyvane::http {

namespace {

class PublicPolicy final : public AddressPolicy {
 public:
  bool admits(const IpAddress& a) const override { return is_public_ip(a); }
  std::string_view name() const override { return "public"; }
};

class LoopbackOnlyPolicy final : public AddressPolicy {
 public:
  bool admits(const IpAddress& a) const override { return is_loopback_ip(a); }
  // Name lookups are refused as a whole, so under this policy a host has to be given as an
  // address.
  bool allows_name_lookup() const override { return false; }
  std::string_view name() const override { return "loopback-only"; }
};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

const AddressPolicy& choose_address_policy_from_environment() {
#if defined(CALYVANE_TEST_HOOKS) && CALYVANE_TEST_HOOKS
  if (startup_test_mode_requested()) {
    log::warn("HTTP",
              "test build in test mode: outside requests may reach loopback addresses only, name lookups are off");
    return loopback_only_policy();
  }
#endif
  return public_address_policy();
}

const AddressPolicy& public_address_policy() {
  static const PublicPolicy policy;
  return policy;
}

const AddressPolicy& loopback_only_policy() {
  static const LoopbackOnlyPolicy policy;
  return policy;
}

// An unset variable means no. Surrounding blanks are ignored, so " 1 " counts, but "true" and "01"
// do not.
bool startup_test_mode_requested() {
  const char* raw = std::getenv("CALYVANE_REQUIRE_TEST_DATA_DIR");
  if (!raw) return false;
  std::string_view v(raw);
  while (!v.empty() && is_blank(v.front())) v.remove_prefix(1);
  while (!v.empty() && is_blank(v.back())) v.remove_suffix(1);
  return v == "1";
}

const AddressPolicy& active_address_policy() {
  // Initialized once, even with concurrent first callers, so later changes to the environment have
  // no effect.
  static const AddressPolicy& policy = choose_address_policy_from_environment();
  return policy;
}

}  // namespace calyvane::http
