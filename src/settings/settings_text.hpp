#pragma once
// Reading the text of a settings file: one JSON object within the limits of
// core/json_limits. Kept free of the rest of the store so that it can be
// fuzzed on its own.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace calyvane {

// None when the text is a settings file (the object is put into `out` when
// given); otherwise what is wrong with it: "is not valid JSON", "does not
// hold a JSON object", "holds a value that nests deeper than 32 levels".
std::optional<std::string> settings_text_problem(std::string_view text, nlohmann::json* out = nullptr);

}  // namespace calyvane
