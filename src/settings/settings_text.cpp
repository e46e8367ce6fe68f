/*
 * Checks in order that the text parses, is an object and keeps within the limits, and fills `out`
 * only when all three hold.
 */
#include "settings/settings_text.hpp"

#include "core/json_limits.hpp"

namespace calyvane {

std::optional<std::string> settings_text_problem(std::string_view text, nlohmann::json* out) {
  // A syntax error gives a discarded value here, not a throw.
  nlohmann::json parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return std::string("is not valid JSON");
  if (!parsed.is_object()) return std::string("does not hold a JSON object");
  if (auto why = json_limit_violation(parsed)) return "holds a value that " + *why;
  if (out) *out = std::move(parsed);
  return std::nullopt;
}

}  // namespace calyvane
