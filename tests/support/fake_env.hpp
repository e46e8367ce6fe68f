#pragma once
// An environment of our own for code that takes an environment lookup.
#include <map>
#include <optional>
#include <string>

#include "platform/known_folders.hpp"

namespace calyvane::testing {

struct FakeEnv {
  std::map<std::string, std::string> vars;

  platform::EnvLookup lookup() const {
    return [this](const char* name) -> std::optional<std::string> {
      auto it = vars.find(name);
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
  }
};

}  // namespace calyvane::testing
