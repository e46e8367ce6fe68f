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

// Every match keeps its name and separator and loses its value to
// "[scrubbed]". A name may carry a prefix before its secret word
// ("youtube_api_key", "AUTH_TOKEN"). Beyond the single value the pattern
// sees: an Authorization value, a Cookie header (word, ':'), a quoted value
// and a password written "password = ..." are cut to the end of the line
// (or to the closing quote); a cookie list ("cookie=a=1; b=2") loses every
// cookie; the user-info of a URL ("scheme://user:p@ss@host") and of a bare
// "user:pass@host" goes, and so does a bearer token on its own.
std::string scrub_text(std::string_view text);

// scrub_text for log files: in addition, the fields of each daily-file line
// (" | {...}") are scrubbed by their names as scrub_json_secrets does.
std::string scrub_log_text(std::string_view text);

// Members whose lower-cased name contains key, token, secret, password,
// passwd, cookie, auth, credential, sessionid, session_id, signature or
// passphrase, or is sid, sig or pwd, get "[scrubbed]" as their value,
// whatever it was; everything else is walked recursively.
void scrub_json_secrets(nlohmann::json& value);

}  // namespace calyvane
