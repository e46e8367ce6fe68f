/*
 * Keeps managed objects type-erased under their type, with one mutex held around each access to
 * the map, leaving the header's templates to cast and name.
 */
#include "platform/shell/state_registry.hpp"

#include <fmt/format.h>

namespace calyvane::shell {

bool StateRegistry::insert(std::type_index type, std::string name, std::shared_ptr<void> value) {
  std::lock_guard lock(mutex_);
  // try_emplace leaves an existing slot untouched and reports false, so the first object stays.
  return slots_.try_emplace(type, Slot{std::move(name), std::move(value)}).second;
}

std::shared_ptr<void> StateRegistry::find(std::type_index type) const {
  std::lock_guard lock(mutex_);
  auto it = slots_.find(type);
  return it == slots_.end() ? nullptr : it->second.value;
}

bool StateRegistry::contains_named(std::string_view name) const {
  std::lock_guard lock(mutex_);
  for (const auto& [type, slot] : slots_) {
    if (slot.name == name) return true;
  }
  return false;
}

AppError StateRegistry::missing_state_error(std::string_view name) {
  return error_from_message(fmt::format("state not managed: {}", name));
}

}  // namespace calyvane::shell
