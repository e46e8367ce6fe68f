#pragma once
// Text helpers for output that must stay valid JSON and valid UTF-8 whatever
// the payload holds: backslashes, quotes, line breaks, control characters and
// byte sequences that are not UTF-8 (Linux file names and foreign log text
// are bytes). Usable where no JSON library may run, such as a crash handler:
// no allocation beyond the output string, no exceptions of its own. Invalid
// UTF-8 is repaired as utf8::make_lossy repairs it.
#include <string>
#include <string_view>

namespace calyvane {

// Appends the text as a JSON string literal, quotes included: '"' and '\'
// escaped, control characters as \n, \r, \t, \b, \f or \u00XX, invalid UTF-8
// replaced by U+FFFD.
void append_json_string(std::string& out, std::string_view text);

// The text as a JSON string literal (see append_json_string).
std::string json_string(std::string_view text);

}  // namespace calyvane
