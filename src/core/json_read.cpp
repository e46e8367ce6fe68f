/*
 * Turns JSON into native records and enum indexes, and words what is wrong when the shape does not
 * fit. read_record and read_unit_enum take a parsed value and report a wrong type through
 * invalid_type, which relies on describe. parse_refusing_duplicate_keys works a step earlier,
 * during parsing, because a finished object no longer shows that a key was repeated.
 */
#include "core/json_read.hpp"

#include <set>

#include "core/json_text.hpp"

namespace calyvane::json_read {

// Arrays and objects are named only by kind, so a large container does not flood the message.
std::string describe(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case nlohmann::json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float: return fmt::format("floating point `{}`", dump_json(v));
    case nlohmann::json::value_t::string: return fmt::format("string {}", dump_json(v));
    case nlohmann::json::value_t::array: return "a sequence";
    case nlohmann::json::value_t::object: return "a map";
    default: return "a value";
  }
}

std::string invalid_type(const nlohmann::json& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(v), expected);
}

// Fields are assigned as they are met, so after an error some targets may already hold new values.
// A caller that needs all or nothing must read into temporaries.
std::expected<void, std::string> read_record(const nlohmann::json& v, std::string_view record_name,
                                             std::span<const Field> fields) {
  if (v.is_object()) {
    std::vector<bool> seen(fields.size(), false);
    for (auto it = v.begin(); it != v.end(); ++it) {
      for (size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].name != it.key()) continue;
        if (seen[i]) return std::unexpected(fmt::format("duplicate field `{}`", fields[i].name));
        seen[i] = true;
        if (auto r = fields[i].assign(it.value()); !r) return r;
        break;
      }
    }
    // Members come in any order, so absence is known only after the whole object was read. An
    // absent optional field leaves its target untouched.
    for (size_t i = 0; i < fields.size(); ++i)
      if (fields[i].required && !seen[i]) return std::unexpected(fmt::format("missing field `{}`", fields[i].name));
    return {};
  }
  if (v.is_array()) {
    auto length_error = [&] {
      return fmt::format("invalid length {}, expected struct {} with {} elements", v.size(), record_name,
                         fields.size());
    };
    if (v.size() > fields.size()) return std::unexpected(length_error());
    for (size_t i = 0; i < fields.size(); ++i) {
      // A short array passes if the fields beyond its end are optional: with three fields of which
      // only the first is required, one element is enough and none is an error.
      if (i >= v.size()) {
        if (fields[i].required) return std::unexpected(length_error());
        continue;
      }
      if (auto r = fields[i].assign(v[i]); !r) return r;
    }
    return {};
  }
  return std::unexpected(invalid_type(v, fmt::format("struct {}", record_name)));
}

ReadResult<size_t> read_unit_enum(const nlohmann::json& v, std::string_view enum_name,
                                  std::span<const std::string_view> names) {
  auto by_name = [&](const std::string& name) -> ReadResult<size_t> {
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) return i;
    // The list of accepted names is built only once the search has failed.
    std::string expected;
    for (size_t i = 0; i < names.size(); ++i) {
      if (i) expected += ", ";
      expected += fmt::format("`{}`", names[i]);
    }
    return std::unexpected(fmt::format("unknown variant `{}`, expected one of {}", name, expected));
  };
  if (v.is_string()) return by_name(v.get<std::string>());
  if (v.is_object() && v.size() == 1) {
    auto it = v.begin();
    auto index = by_name(it.key());
    // The name is checked before the value, so an unknown variant is reported even if its value is
    // not null.
    if (!index) return index;
    if (!it.value().is_null()) return std::unexpected(invalid_type(it.value(), "unit variant"));
    return index;
  }
  return std::unexpected(invalid_type(v, fmt::format("enum {}", enum_name)));
}

ReadResult<nlohmann::json> parse_refusing_duplicate_keys(std::string_view text, std::size_t from_depth) {
  using nlohmann::json;
  // One set of keys for each object still open, innermost last. Arrays add none, so the size is
  // the nesting level in objects: in {"a":[{"b":1}]} the key b is seen at level 2.
  std::vector<std::set<std::string>> seen;
  std::optional<std::string> duplicate;
  json::parser_callback_t watch = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start: seen.emplace_back(); break;
      case json::parse_event_t::object_end:
        if (!seen.empty()) seen.pop_back();
        break;
      case json::parse_event_t::key:
        // insert reports false for a key already in the set. Only the first duplicate is kept for
        // the message.
        if (seen.size() >= from_depth && !seen.empty() && !seen.back().insert(parsed.get<std::string>()).second &&
            !duplicate) {
          duplicate = parsed.get<std::string>();
        }
        break;
      default: break;
    }
    // Parsing goes on after a duplicate, so a syntax error later in the text is reported in its
    // place.
    return true;
  };
  json root;
  try {
    root = json::parse(text, watch);
  } catch (const json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  if (duplicate) return std::unexpected(fmt::format("duplicate field `{}`", *duplicate));
  return root;
}

}  // namespace calyvane::json_read
