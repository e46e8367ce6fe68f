#pragma once
// Whether something accepts TCP connections at "host:port" (a bracketed
// IPv6 host allowed): each resolved address is tried in turn, waiting at
// most `per_address` for each; the connection is closed at once.
#include <chrono>
#include <string>

namespace calyvane::platform {

bool tcp_reachable(const std::string& authority, std::chrono::milliseconds per_address);

}  // namespace calyvane::platform
