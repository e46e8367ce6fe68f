#include "services/pause_reasons.hpp"

namespace calyvane::pause {

std::atomic<std::uint32_t>& reasons() {
  static std::atomic<std::uint32_t> set{0};
  return set;
}

}  // namespace calyvane::pause
