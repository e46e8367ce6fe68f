/*
 * Tests which address policy the environment selects and what the loopback policy admits. Policies
 * are compared by address, so the chooser has to return the same shared objects as the accessors.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "services/http/address_policy.hpp"
#include "support/scoped_env.hpp"

namespace calyvane::http {
namespace {

TEST(AddressPolicyTest, LoopbackOriginsOnlyInTheTestModeOfATestBuild) {
  struct Case {
    const char* value;  // nullptr: unset
    bool test_mode;
  };
  // Surrounding whitespace is ignored, but what is left must be exactly 1: neither 11 nor true
  // counts.
  const Case cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"11", false}, {"true", false},
                        {"1", true},      {" 1 ", true}, {"\t1\n", true}};
  for (const auto& c : cases) {
    calyvane::testing::ScopedEnv env("CALYVANE_REQUIRE_TEST_DATA_DIR",
                                     c.value ? std::optional<std::string>(c.value) : std::nullopt);
    EXPECT_EQ(startup_test_mode_requested(), c.test_mode) << (c.value ? c.value : "unset");
#if defined(CALYVANE_TEST_HOOKS) && CALYVANE_TEST_HOOKS
    const AddressPolicy* expected = c.test_mode ? &loopback_only_policy() : &public_address_policy();
#else
    // Without the test hooks even a value of 1 leaves the public policy in force, although the
    // request for test mode is still reported.
    const AddressPolicy* expected = &public_address_policy();
#endif
    EXPECT_EQ(&choose_address_policy_from_environment(), expected) << (c.value ? c.value : "unset");
  }
}

TEST(AddressPolicyTest, LoopbackOnlyAdmitsNothingElseAndLooksNothingUp) {
  const auto& p = loopback_only_policy();
  EXPECT_FALSE(p.allows_name_lookup());
  EXPECT_TRUE(public_address_policy().allows_name_lookup());
  for (const char* a : {"127.0.0.1", "::1"}) EXPECT_TRUE(p.admits(*parse_ip_literal(a))) << a;
  // A private address and the unspecified address :: are refused just like public ones.
  for (const char* a : {"8.8.8.8", "10.0.0.1", "::", "2001:4860::1"}) EXPECT_FALSE(p.admits(*parse_ip_literal(a))) << a;
}

}  // namespace
}  // namespace calyvane::http
