/*
 * Maps level names, facility levels and ranks onto each other and composes the default filter from
 * a level name. Name lookups share one parser, so ranking and filter building accept the same
 * spellings.
 */
#include "logging/levels.hpp"

#include <fmt/format.h>

#include "core/text_case.hpp"

namespace calyvane {

std::optional<std::string> parse_log_level(std::string_view text) {
  // Normalising first lets " Warning " match and come out as "warn".
  const std::string t = lowercase_unicode(trim_unicode(text));
  if (t == "trace" || t == "debug" || t == "info" || t == "warn" || t == "error") return t;
  if (t == "warning") return std::string("warn");
  return std::nullopt;
}

std::uint8_t log_level_rank(std::string_view text) {
  const auto l = parse_log_level(text);
  // Ranks as info silently, whereas resolve_log_level reports an unknown name.
  if (!l) return 1;
  if (*l == "trace" || *l == "debug") return 0;
  if (*l == "info") return 1;
  if (*l == "warn") return 2;
  return 3;
}

std::string resolve_log_level(std::string_view text) {
  if (auto l = parse_log_level(text)) return *l;
  log::warn("LOGS", fmt::format("Unknown log level '{}' \u2014 falling back to info", text));
  return "info";
}

std::string_view log_rank_name(std::uint8_t rank) {
  switch (rank) {
    case 0: return "debug";
    case 1: return "info";
    case 2: return "warn";
    default: return "error";
  }
}

std::uint8_t level_rank(log::Level level) {
  switch (level) {
    case log::Level::Trace:
    case log::Level::Debug: return 0;
    case log::Level::Info: return 1;
    case log::Level::Warn: return 2;
    case log::Level::Error: return 3;
  }
  // Reached only by a value outside the enum, as every named level returns above.
  return 1;
}

// Going through the rank folds the levels: Trace gives 0, which is named "debug".
std::string_view entry_level_name(log::Level level) { return log_rank_name(level_rank(level)); }

std::string_view level_label(log::Level level) {
  switch (level) {
    case log::Level::Trace: return "TRACE";
    case log::Level::Debug: return "DEBUG";
    case log::Level::Info: return "INFO";
    case log::Level::Warn: return "WARN";
    case log::Level::Error: return "ERROR";
  }
  return "INFO";
}

std::string log_filter_text(std::string_view level) {
  const std::string l = resolve_log_level(level);
  // "debug" gives "debug,calyvane=debug,calyvane_lib=debug" followed by the three library targets
  // at warn. Those stay fixed, so even "trace" does not open them further.
  return fmt::format("{0},calyvane={0},calyvane_lib={0},{1}=warn,{2}=warn,{3}=warn", l, log::kHtmlParserTarget,
                     log::kCssSelectorTarget, log::kHttpClientTarget);
}

log::Filter build_log_filter(std::string_view level) {
  // The composed text always parses: a resolved level and fixed targets.
  return *log::Filter::parse(log_filter_text(level));
}

}  // namespace calyvane
