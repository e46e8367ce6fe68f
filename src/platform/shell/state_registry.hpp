#pragma once
// The shell's registry of managed state: at most one shared object per type,
// registered once (normally during setup) and looked up by command handlers
// and services from any thread. Objects are never removed, so a pointer once
// obtained stays valid for the life of the registry.
//
// A type may name itself for error texts and for by-name presence checks by
// declaring `static constexpr std::string_view kManagedStateName`.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>

#include "core/error.hpp"

namespace calyvane::shell {

template <typename T>
std::string_view managed_state_name() {
  if constexpr (requires { T::kManagedStateName; }) {
    return T::kManagedStateName;
  } else {
    return typeid(T).name();
  }
}

class StateRegistry {
 public:
  // Registers `value` as the one object of type T. Returns false (and keeps
  // the first object) when one is already registered.
  template <typename T>
  bool manage(std::shared_ptr<T> value) {
    if (!value) return false;
    return insert(std::type_index(typeid(T)), std::string(managed_state_name<T>()), std::move(value));
  }

  // The registered object, or null.
  template <typename T>
  std::shared_ptr<T> try_get() const {
    return std::static_pointer_cast<T>(find(std::type_index(typeid(T))));
  }

  // The registered object, or an error answer naming the missing type: a
  // handler that asks for state nobody registered fails its call, it does not
  // bring the process down.
  template <typename T>
  Result<std::shared_ptr<T>> get() const {
    if (auto p = try_get<T>()) return p;
    return fail(missing_state_error(managed_state_name<T>()));
  }

  // Whether an object registered under this state name exists.
  bool contains_named(std::string_view name) const;

  static AppError missing_state_error(std::string_view name);

 private:
  bool insert(std::type_index type, std::string name, std::shared_ptr<void> value);
  std::shared_ptr<void> find(std::type_index type) const;

  struct Slot {
    std::string name;
    std::shared_ptr<void> value;
  };
  mutable std::mutex mutex_;
  std::map<std::type_index, Slot> slots_;
};

}  // namespace calyvane::shell
