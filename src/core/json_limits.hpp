#pragma once
// Bounds on JSON that comes from outside (page calls, the settings file).
// nlohmann's parser and destructor are iterative, but copying, comparing and
// writing a value recurse once per nesting level: a value nested a few
// hundred thousand levels deep overflows the stack, and an indented dump of
// a deeply nested value grows with the square of its depth. Such values are
// refused where they come in, before anything copies them.
#include <cstddef>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace calyvane {

// Far above anything the pages or the settings hold (a few levels), low
// enough that indentation stays a small multiple of the value's own size.
inline constexpr std::size_t kMaxJsonDepth = 32;
// About the size of the value's compact text.
inline constexpr std::size_t kMaxJsonBytes = 16u * 1024u * 1024u;

struct JsonLimits {
  std::size_t max_depth = kMaxJsonDepth;
  std::size_t max_bytes = kMaxJsonBytes;
};

// None when the value keeps within the limits; otherwise why not, e.g.
// "nests deeper than 32 levels". A scalar has depth 0, "[1]" depth 1. Walks
// the value without recursion and stops at the first excess.
std::optional<std::string> json_limit_violation(const nlohmann::json& value, const JsonLimits& limits = {});

}  // namespace calyvane
