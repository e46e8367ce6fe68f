/*
 * Measures a JSON value against a depth and a size limit and words the first limit it breaks. The
 * values still to visit wait in a vector, so deep nesting costs heap memory and not call stack.
 */
#include "core/json_limits.hpp"

#include <utility>
#include <vector>

#include <fmt/format.h>

namespace calyvane {

namespace {

// A rough size of the compact text: enough to bound memory and file size.
std::size_t scalar_bytes(const nlohmann::json& v) {
  if (v.is_string()) return v.get_ref<const std::string&>().size() + 2;
  if (v.is_binary()) return v.get_binary().size();
  return 8;
}

}  // namespace

std::optional<std::string> json_limit_violation(const nlohmann::json& value, const JsonLimits& limits) {
  // Each entry pairs a value with the number of containers around it.
  std::vector<std::pair<const nlohmann::json*, std::size_t>> pending{{&value, 0}};
  std::size_t bytes = 0;
  while (!pending.empty()) {
    auto [v, depth] = pending.back();
    pending.pop_back();
    if (v->is_structured()) {
      // depth + 1 is the level of this container itself: with max_depth 1, "[1]" passes and
      // "[[1]]" is refused at its inner array.
      if (depth + 1 > limits.max_depth) return fmt::format("nests deeper than {} levels", limits.max_depth);
      bytes += 2;
      if (v->is_object()) {
        for (auto it = v->begin(); it != v->end(); ++it) {
          bytes += it.key().size() + 4;
          pending.emplace_back(&it.value(), depth + 1);
        }
      } else {
        for (const auto& element : *v) {
          bytes += 1;
          pending.emplace_back(&element, depth + 1);
        }
      }
    } else {
      bytes += scalar_bytes(*v);
    }
    if (bytes > limits.max_bytes) return fmt::format("is larger than {} bytes", limits.max_bytes);
  }
  return std::nullopt;
}

}  // namespace calyvane
