#pragma once
// Level names of the program's logging system. The facility has five levels
// (trace, debug, info, warn, error); the in-memory log has four, trace
// folding into debug, ranked debug 0, info 1, warn 2, error 3.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "logging/filter.hpp"
#include "logging/log.hpp"

namespace calyvane {

// Trimmed and lower-cased: "trace", "debug", "info", "warn", "error"
// ("warning" gives "warn"); anything else gives none.
std::optional<std::string> parse_log_level(std::string_view text);

// trace 0, debug 0, info 1, warn 2, error 3; an unknown name ranks as info.
std::uint8_t log_level_rank(std::string_view text);

// One of the five names; an unknown text logs a warning and gives "info".
std::string resolve_log_level(std::string_view text);

// "debug", "info", "warn" or "error" for a rank (above 3: "error").
std::string_view log_rank_name(std::uint8_t rank);

// The rank and the in-memory level name of a facility level.
std::uint8_t level_rank(log::Level level);
std::string_view entry_level_name(log::Level level);
// "TRACE", "DEBUG", "INFO", "WARN", "ERROR".
std::string_view level_label(log::Level level);

// The directive text for a level name L (resolved first): L, calyvane=L,
// calyvane_lib=L, and our library targets held at warn.
std::string log_filter_text(std::string_view level);
log::Filter build_log_filter(std::string_view level);

}  // namespace calyvane
