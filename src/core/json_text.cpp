#include "core/json_text.hpp"

#include "core/utf8.hpp"

namespace calyvane {

namespace {

// A copy of `value` whose strings and keys are valid UTF-8.
template <typename Json>
Json repaired(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      return utf8::make_lossy(value.template get_ref<const std::string&>());
    case Json::value_t::object: {
      auto out = Json::object();
      for (const auto& [key, item] : value.items()) out[utf8::make_lossy(key)] = repaired(item);
      return out;
    }
    case Json::value_t::array: {
      auto out = Json::array();
      for (const auto& item : value) out.push_back(repaired(item));
      return out;
    }
    default:
      return value;
  }
}

template <typename Json>
std::string dump_repairing(const Json& value, int indent) {
  try {
    // Strict: throws on the first string that is not valid UTF-8.
    return value.dump(indent);
  } catch (const typename Json::type_error&) {
    return repaired(value).dump(indent);
  }
}

}  // namespace

std::string dump_json(const nlohmann::json& value, int indent) { return dump_repairing(value, indent); }
std::string dump_ordered_json(const nlohmann::ordered_json& value, int indent) { return dump_repairing(value, indent); }

}  // namespace calyvane
