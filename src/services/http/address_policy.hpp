#pragma once
// Which addresses outside requests may reach. The product uses the public
// policy; a whole-binary test run may switch to loopback only (see
// active_address_policy). Test code passes its own policy to the clients.
#include <string_view>

#include "core/ip_address.hpp"

namespace calyvane::http {

class AddressPolicy {
 public:
  virtual ~AddressPolicy() = default;
  virtual bool admits(const IpAddress& address) const = 0;
  // Whether host names may be looked up in the system's resolver at all.
  virtual bool allows_name_lookup() const { return true; }
  virtual std::string_view name() const = 0;
};

// Public addresses only (is_public_ip).
const AddressPolicy& public_address_policy();
// Loopback addresses only, and no name lookups: for runs that must never
// leave the machine.
const AddressPolicy& loopback_only_policy();

// The policy of this process: the public one, except in a whole-binary test
// run. Loopback origins are admitted (and nothing else) only when the build
// has the test hooks, the start-up guard's test mode is on
// (CALYVANE_REQUIRE_TEST_DATA_DIR is "1" after trimming), and then a
// warning is logged once. Decided on first use.
const AddressPolicy& active_address_policy();

// The choice active_address_policy makes, made again (and logged) now.
const AddressPolicy& choose_address_policy_from_environment();

// Whether the start-up guard's test mode is on in this environment.
bool startup_test_mode_requested();

}  // namespace calyvane::http
