#include "core/json_text.hpp"

#include "core/utf8.hpp"

namespace calyvane {

namespace {

// A copy of `value` whose strings and keys are valid UTF-8.
nlohmann::json repaired(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::string:
      return utf8::make_lossy(value.get_ref<const std::string&>());
    case nlohmann::json::value_t::object: {
      auto out = nlohmann::json::object();
      for (const auto& [key, item] : value.items()) out[utf8::make_lossy(key)] = repaired(item);
      return out;
    }
    case nlohmann::json::value_t::array: {
      auto out = nlohmann::json::array();
      for (const auto& item : value) out.push_back(repaired(item));
      return out;
    }
    default:
      return value;
  }
}

}  // namespace

std::string dump_json(const nlohmann::json& value, int indent) {
  try {
    // Strict: throws on the first string that is not valid UTF-8.
    return value.dump(indent);
  } catch (const nlohmann::json::type_error&) {
    return repaired(value).dump(indent);
  }
}

}  // namespace calyvane
