#pragma once
// Fails the running test on any TCP or UDP connection from this test
// program to an address outside loopback, and refuses that connection.
// Linked into a test program by the support code that opens connections;
// call ensure_loopback_sentinel() to make sure it is present.
#include <string>
#include <vector>

namespace calyvane::testing {

void ensure_loopback_sentinel();
// The addresses refused so far in this process.
std::vector<std::string> loopback_sentinel_violations();

}  // namespace calyvane::testing
