#pragma once
// Readable test failure output for shell values.
#include <ostream>

#include "platform/shell/command_call.hpp"

namespace calyvane::shell {

inline void PrintTo(const CommandAnswer& a, std::ostream* os) {
  *os << (a.ok ? "ok " : "error ") << a.value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace calyvane::shell
