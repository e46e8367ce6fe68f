#pragma once
// Removing secrets from what leaves the program in a diagnostics archive:
// by member name in JSON, by pattern in any text.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace re2 {
class RE2;
}

namespace calyvane {

inline constexpr std::string_view kScrubbed = "[scrubbed]";

// A secret word at a word boundary, a separator ('=' or ':' with quotes and
// blanks around it), an optional "bearer", and the value.
const re2::RE2& diagnostics_scrub_regex();

// Every match keeps its word and separator and loses its value to
// "[scrubbed]". Beyond the single value the pattern sees, an Authorization
// value and a Cookie header (word, ':') are cut to the end of the line (or to
// the quote that opened the value), and the user-info of a URL
// ("scheme://user:pass@host") is scrubbed as well.
std::string scrub_text(std::string_view text);

// Members whose lower-cased name contains key, token, secret, password,
// passwd, cookie, auth or credential get "[scrubbed]" as their value,
// whatever it was; everything else is walked recursively.
void scrub_json_secrets(nlohmann::json& value);

}  // namespace calyvane
