#pragma once
// JSON text out of a value. Strings may hold bytes that are not valid UTF-8
// (file names here are bytes): they are replaced, never thrown over.
#include <string>

#include <nlohmann/json.hpp>

namespace calyvane {

inline std::string dump_json(const nlohmann::json& value, int indent = -1) {
  return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace calyvane
