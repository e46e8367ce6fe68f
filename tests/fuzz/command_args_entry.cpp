// The command-argument path a page call takes, behind a plain C entry point
// so that the fuzzing harness (built by clang) can drive the program's own
// build of it: the call text parsed, the arguments checked against the
// limits before anything copies them, then converted to every kind.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/command_args.hpp"
#include "app/command_table.hpp"
#include "platform/shell/command_router.hpp"

extern "C" int calyvane_fuzz_command_args(const std::uint8_t* data, std::size_t size) {
  using calyvane::app::ArgKind;
  using calyvane::app::ArgSpec;
  nlohmann::json args = nlohmann::json::parse(std::string_view(reinterpret_cast<const char*>(data), size), nullptr,
                                              /*allow_exceptions=*/false);
  if (args.is_discarded() || !args.is_object()) return 0;
  if (calyvane::shell::CommandRouter::argument_limit_error("fuzz", args)) return 0;
  static const ArgSpec specs[] = {
      {"a", ArgKind::Text},   {"b", ArgKind::OptText}, {"c", ArgKind::Bool},
      {"d", ArgKind::OptBool}, {"e", ArgKind::U8},      {"f", ArgKind::OptU8},
      {"g", ArgKind::OptU32}, {"h", ArgKind::U64},     {"i", ArgKind::OptI64},
      {"j", ArgKind::Number}, {"k", ArgKind::Json},    {"l", ArgKind::OptRecord, &calyvane::app::kLogFilterRecord},
      {"m", ArgKind::Record, &calyvane::app::kVideoSettingsRecord},
      {"n", ArgKind::Record, &calyvane::app::kLastVideoInfoRecord},
  };
  // Each spec alone, so that a missing key does not hide the others.
  for (const auto& spec : specs) (void)calyvane::app::read_command_args("fuzz", {&spec, 1}, args);
  return 0;
}
