#pragma once
// Reading a command's arguments out of the page's argument object. Each
// argument has a key, a kind and (for records) a reader; a required key that
// is missing or a value of the wrong kind fails the call before its handler
// runs, with the shell's texts:
//   "command <name> missing required key <key>"
//   "invalid args `<key>` for command `<name>`: <converter message>"
// Keys the command does not name are ignored.
#include <any>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace calyvane::app {

enum class ArgKind {
  Text,
  OptText,
  Bool,
  OptBool,
  U8,
  OptU8,
  OptU32,
  U64,
  OptI64,
  Number,
  Json,
  Record,
  OptRecord,
};

std::string_view arg_kind_name(ArgKind kind);
bool arg_kind_optional(ArgKind kind);

// A record argument's reader: the typed record in a std::any, or the
// reader's message.
struct RecordType {
  std::string_view name;
  std::expected<std::any, std::string> (*read)(const nlohmann::json& value);
};

struct ArgSpec {
  std::string_view key;
  ArgKind kind;
  const RecordType* record = nullptr;  // for Record and OptRecord
};

class CommandArgs {
 public:
  using Value = std::variant<std::monostate, std::string, bool, std::uint64_t, std::int64_t, double, nlohmann::json,
                             std::any>;

  const std::string& text(std::string_view key) const;
  std::optional<std::string> opt_text(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::optional<bool> opt_bool(std::string_view key) const;
  std::uint8_t u8(std::string_view key) const;
  std::optional<std::uint8_t> opt_u8(std::string_view key) const;
  std::optional<std::uint32_t> opt_u32(std::string_view key) const;
  std::uint64_t u64(std::string_view key) const;
  std::optional<std::int64_t> opt_i64(std::string_view key) const;
  double number(std::string_view key) const;
  const nlohmann::json& json(std::string_view key) const;
  template <typename T>
  const T& record(std::string_view key) const {
    return std::any_cast<const T&>(std::get<std::any>(at(key)));
  }
  template <typename T>
  std::optional<T> opt_record(std::string_view key) const {
    const auto& v = at(key);
    if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
    return std::any_cast<const T&>(std::get<std::any>(v));
  }

  void set(std::string_view key, Value value) { values_[std::string(key)] = std::move(value); }

 private:
  const Value& at(std::string_view key) const;
  std::map<std::string, Value, std::less<>> values_;
};

// Reads every argument of `specs` from `args`. The error is the shell's text.
std::expected<CommandArgs, std::string> read_command_args(std::string_view command, std::span<const ArgSpec> specs,
                                                          const nlohmann::json& args);

}  // namespace calyvane::app
