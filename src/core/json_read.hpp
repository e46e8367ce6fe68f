#pragma once
// Tolerant, typed reading of JSON values into native types, with messages a
// person can act on ("invalid type: string \"x\", expected a boolean").
//
// Records are read tolerantly: members in any order, unknown members
// ignored, missing members left at their defaults, and the array form taken
// in member order. A member of the wrong type fails the whole read.
#include <concepts>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace calyvane::json_read {

template <typename T>
using ReadResult = std::expected<T, std::string>;

// "integer `5`", "floating point `1.5`", "string \"x\"", "boolean `true`",
// "null", "a map", "a sequence".
std::string describe(const nlohmann::json& v);
std::string invalid_type(const nlohmann::json& v, std::string_view expected);

// Parses `text` refusing two equal keys in one object (the stock parser
// keeps the last of them), in every object nested `from_depth` or deeper:
// 1 takes the outermost object in, 2 only what lies inside it. The error
// names the duplicate: "duplicate field `x`".
ReadResult<nlohmann::json> parse_refusing_duplicate_keys(std::string_view text, std::size_t from_depth = 1);

template <typename T>
struct Reader;  // static ReadResult<T> read(const nlohmann::json&)

template <typename T>
ReadResult<T> read(const nlohmann::json& v) {
  return Reader<T>::read(v);
}

template <>
struct Reader<nlohmann::json> {
  static ReadResult<nlohmann::json> read(const nlohmann::json& v) { return v; }
};

template <>
struct Reader<bool> {
  static ReadResult<bool> read(const nlohmann::json& v) {
    if (v.is_boolean()) return v.get<bool>();
    return std::unexpected(invalid_type(v, "a boolean"));
  }
};

template <>
struct Reader<std::string> {
  static ReadResult<std::string> read(const nlohmann::json& v) {
    if (v.is_string()) return v.get<std::string>();
    return std::unexpected(invalid_type(v, "a string"));
  }
};

template <>
struct Reader<double> {
  static ReadResult<double> read(const nlohmann::json& v) {
    if (v.is_number()) return v.get<double>();
    return std::unexpected(invalid_type(v, "f64"));
  }
};

template <std::integral T>
  requires(!std::same_as<T, bool>)
struct Reader<T> {
  static std::string type_name() {
    return fmt::format("{}{}", std::is_signed_v<T> ? 'i' : 'u', sizeof(T) * 8);
  }
  static ReadResult<T> read(const nlohmann::json& v) {
    if (v.is_number_unsigned()) {
      auto u = v.get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(u);
      return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", u, type_name()));
    }
    if (v.is_number_integer()) {
      auto i = v.get<std::int64_t>();
      if constexpr (std::is_signed_v<T>) {
        if (i >= std::numeric_limits<T>::min() && i <= std::numeric_limits<T>::max()) return static_cast<T>(i);
      } else {
        if (i >= 0 && static_cast<std::uint64_t>(i) <= std::numeric_limits<T>::max()) return static_cast<T>(i);
      }
      return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", i, type_name()));
    }
    return std::unexpected(invalid_type(v, type_name()));
  }
};

template <typename T>
struct Reader<std::optional<T>> {
  static ReadResult<std::optional<T>> read(const nlohmann::json& v) {
    if (v.is_null()) return std::optional<T>{};
    auto inner = Reader<T>::read(v);
    if (!inner) return std::unexpected(std::move(inner).error());
    return std::optional<T>(std::move(*inner));
  }
};

template <typename T>
struct Reader<std::vector<T>> {
  static ReadResult<std::vector<T>> read(const nlohmann::json& v) {
    if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& e : v) {
      auto r = Reader<T>::read(e);
      if (!r) return std::unexpected(std::move(r).error());
      out.push_back(std::move(*r));
    }
    return out;
  }
};

// One member of a record: its JSON name, whether it must be present, and
// how a value is read into the record being built.
struct Field {
  std::string_view name;
  bool required;
  std::function<std::expected<void, std::string>(const nlohmann::json&)> assign;
};

// Binds a member to a variable through Reader<T>.
template <typename T>
Field field(std::string_view name, T& target, bool required = false) {
  return Field{name, required, [&target](const nlohmann::json& v) -> std::expected<void, std::string> {
                 auto r = Reader<T>::read(v);
                 if (!r) return std::unexpected(std::move(r).error());
                 target = std::move(*r);
                 return {};
               }};
}

// Reads an object (or the array form, in member order) into the fields.
std::expected<void, std::string> read_record(const nlohmann::json& v, std::string_view record_name,
                                             std::span<const Field> fields);

// Reads an enumeration of unit variants: the variant's name as a string, or
// an object with exactly one member named after the variant holding null.
// Answers the variant's index in `names`.
ReadResult<size_t> read_unit_enum(const nlohmann::json& v, std::string_view enum_name,
                                  std::span<const std::string_view> names);

}  // namespace calyvane::json_read
