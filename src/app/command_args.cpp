/*
 * Turns a command's JSON arguments into typed slots and hands them out by key. read_command_args
 * walks the specs, looks each key up, has convert read the value according to its kind, and stores
 * the result; the accessors then take it back out of the same map. The kind in the spec decides
 * which variant alternative a slot holds, so each accessor must match the declared kind. An
 * optional argument that was not given still gets a slot, holding monostate, which the opt_
 * accessors turn into nullopt.
 */
#include "app/command_args.hpp"

#include <stdexcept>

#include <fmt/format.h>

#include "core/json_read.hpp"

namespace calyvane::app {

namespace {

// The typed reading every JSON value of the program goes through, its
// result put into the argument's slot.
template <typename T>
std::expected<CommandArgs::Value, std::string> read_as(const nlohmann::json& v) {
  // T must be one of the alternatives of Value, which is named outright so that no implicit
  // conversion picks another one.
  auto r = json_read::read<T>(v);
  if (!r) return std::unexpected(std::move(r).error());
  return CommandArgs::Value(std::in_place_type<T>, std::move(*r));
}

// Reads at the argument's own width but stores every unsigned kind as uint64. A U8 of 200 passes
// through uint8_t, is kept as 200 in the wide slot, and u8() narrows it back without loss.
template <typename T>
std::expected<CommandArgs::Value, std::string> read_unsigned_as(const nlohmann::json& v) {
  auto r = json_read::read<T>(v);
  if (!r) return std::unexpected(std::move(r).error());
  return CommandArgs::Value(std::in_place_type<std::uint64_t>, *r);
}

// Optional kinds share the case of their required twin because read_command_args has already dealt
// with an absent or null value before calling this.
std::expected<CommandArgs::Value, std::string> convert(const ArgSpec& spec, const nlohmann::json& v) {
  switch (spec.kind) {
    case ArgKind::Text:
    case ArgKind::OptText: return read_as<std::string>(v);
    case ArgKind::Bool:
    case ArgKind::OptBool: return read_as<bool>(v);
    case ArgKind::U8:
    case ArgKind::OptU8: return read_unsigned_as<std::uint8_t>(v);
    case ArgKind::OptU32: return read_unsigned_as<std::uint32_t>(v);
    case ArgKind::U64: return read_unsigned_as<std::uint64_t>(v);
    case ArgKind::OptI64: return read_as<std::int64_t>(v);
    case ArgKind::Number: return read_as<double>(v);
    // Copies the value as it is, null included: a Json argument must be present but may be null.
    case ArgKind::Json: return CommandArgs::Value(std::in_place_type<nlohmann::json>, v);
    case ArgKind::Record:
    case ArgKind::OptRecord: {
      if (!spec.record || !spec.record->read) return std::unexpected(std::string("no reader for this record"));
      auto r = spec.record->read(v);
      if (!r) return std::unexpected(std::move(r).error());
      // The reader already returns a std::any, so it is moved into the slot rather than wrapped in
      // a second one; record() can then cast straight to the record's type.
      return CommandArgs::Value(std::in_place_type<std::any>, std::move(*r));
    }
  }
  return std::unexpected(std::string("unknown argument kind"));
}

const nlohmann::json* find_key(const nlohmann::json& args, std::string_view key) {
  // Arguments that are null, an array or a plain value count as an object without keys, so a
  // command with only optional arguments still accepts them.
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

}  // namespace

std::string_view arg_kind_name(ArgKind kind) {
  switch (kind) {
    case ArgKind::Text: return "text";
    case ArgKind::OptText: return "opt_text";
    case ArgKind::Bool: return "bool";
    case ArgKind::OptBool: return "opt_bool";
    case ArgKind::U8: return "u8";
    case ArgKind::OptU8: return "opt_u8";
    case ArgKind::OptU32: return "opt_u32";
    case ArgKind::U64: return "u64";
    case ArgKind::OptI64: return "opt_i64";
    case ArgKind::Number: return "number";
    case ArgKind::Json: return "json";
    case ArgKind::Record: return "record";
    case ArgKind::OptRecord: return "opt_record";
  }
  return "?";
}

// Decides which kinds may end up as monostate. A new optional kind has to be listed here, or its
// absence is reported as a missing required key.
bool arg_kind_optional(ArgKind kind) {
  switch (kind) {
    case ArgKind::OptText:
    case ArgKind::OptBool:
    case ArgKind::OptU8:
    case ArgKind::OptU32:
    case ArgKind::OptI64:
    case ArgKind::OptRecord: return true;
    default: return false;
  }
}

std::expected<CommandArgs, std::string> read_command_args(std::string_view command, std::span<const ArgSpec> specs,
                                                          const nlohmann::json& args) {
  CommandArgs out;
  for (const auto& spec : specs) {
    const nlohmann::json* v = find_key(args, spec.key);
    if (arg_kind_optional(spec.kind) && (!v || v->is_null())) {
      // The empty slot is needed: without it at() would throw for an optional argument the caller
      // left out.
      out.set(spec.key, CommandArgs::Value(std::in_place_type<std::monostate>));
      continue;
    }
    // The first failure in spec order ends the reading, and no partly filled result is returned.
    if (!v) return std::unexpected(fmt::format("command {} missing required key {}", command, spec.key));
    auto converted = convert(spec, *v);
    if (!converted) {
      return std::unexpected(fmt::format("invalid args `{}` for command `{}`: {}", spec.key, command, converted.error()));
    }
    out.set(spec.key, std::move(*converted));
  }
  return out;
}

const CommandArgs::Value& CommandArgs::at(std::string_view key) const {
  auto it = values_.find(key);
  // Depends on the command's specs, not on the caller's input: every declared key has a slot once
  // read_command_args has succeeded.
  if (it == values_.end()) throw std::out_of_range(fmt::format("argument {} was not declared", key));
  return it->second;
}

// The reference points into this object's map and lasts no longer than the slot. A slot of another
// kind, or an empty optional one, makes std::get throw bad_variant_access.
const std::string& CommandArgs::text(std::string_view key) const { return std::get<std::string>(at(key)); }

std::optional<std::string> CommandArgs::opt_text(std::string_view key) const {
  const auto& v = at(key);
  if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
  return std::get<std::string>(v);
}

bool CommandArgs::boolean(std::string_view key) const { return std::get<bool>(at(key)); }

std::optional<bool> CommandArgs::opt_bool(std::string_view key) const {
  const auto& v = at(key);
  if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
  return std::get<bool>(v);
}

std::uint8_t CommandArgs::u8(std::string_view key) const {
  // The cast is lossless for slots declared U8 or OptU8. On a U64 slot it would wrap silently, 300
  // becoming 44, since all unsigned kinds share one alternative.
  return static_cast<std::uint8_t>(std::get<std::uint64_t>(at(key)));
}

std::optional<std::uint8_t> CommandArgs::opt_u8(std::string_view key) const {
  const auto& v = at(key);
  if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
  return static_cast<std::uint8_t>(std::get<std::uint64_t>(v));
}

std::optional<std::uint32_t> CommandArgs::opt_u32(std::string_view key) const {
  const auto& v = at(key);
  if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
  return static_cast<std::uint32_t>(std::get<std::uint64_t>(v));
}

std::uint64_t CommandArgs::u64(std::string_view key) const { return std::get<std::uint64_t>(at(key)); }

// Signed values have an alternative of their own, so reading this slot through u64() throws
// instead of reinterpreting a negative number.
std::optional<std::int64_t> CommandArgs::opt_i64(std::string_view key) const {
  const auto& v = at(key);
  if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
  return std::get<std::int64_t>(v);
}

double CommandArgs::number(std::string_view key) const { return std::get<double>(at(key)); }

const nlohmann::json& CommandArgs::json(std::string_view key) const { return std::get<nlohmann::json>(at(key)); }

}  // namespace calyvane::app
