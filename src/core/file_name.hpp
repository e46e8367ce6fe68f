#pragma once
// File names made from outside text (titles, video ids, archive members,
// the stems of imported files). Every such name goes through here, so the
// result is always one safe path component: no separator, no control
// character, no reserved device name, never "." or "..", never empty, and
// far below the 255-byte limit of a file-name component.
#include <string>
#include <string_view>

namespace calyvane {

// At most the first 50 characters of `text` (NUL characters dropped and not
// counted; bytes that are not valid UTF-8 count as U+FFFD); the double quote,
// * / : < > ? \ |, U+0001..U+001F and U+007F..U+009F each become "_"; white
// space trimmed at both ends; "_" in front of a reserved device name (CON,
// PRN, AUX, NUL, COM1..COM9, LPT1..LPT9, compared on the part before the
// first "." upper-cased) and of a name made of dots only; "untitled" when
// nothing is left.
std::string sanitize_filename(std::string_view text);

// An identifier (a video id) as a part of a file name: only the characters
// A-Z, a-z, 0-9, "_" and "-" are kept, at most 64 of them; `fallback` when
// nothing is left.
std::string file_name_token(std::string_view id, std::string_view fallback = "video");

}  // namespace calyvane
