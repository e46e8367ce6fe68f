#pragma once
// JSON text out of a value. Strings may hold bytes that are not valid UTF-8
// (file names here are bytes): they are repaired as utf8::make_lossy repairs
// them, never thrown over.
#include <string>

#include <nlohmann/json.hpp>

namespace calyvane {

std::string dump_json(const nlohmann::json& value, int indent = -1);
// The same for a value whose object members keep their order.
std::string dump_ordered_json(const nlohmann::ordered_json& value, int indent = -1);

}  // namespace calyvane
