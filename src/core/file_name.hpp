#pragma once
// File names made from outside text (titles, video ids, archive members,
// the stems of imported files). Every such name goes through here, so the
// result is always one safe path component: no separator, no control
// character, no reserved device name, never "." or "..", never empty, and
// within the 255-byte limit of a Linux file-name component.
#include <cstddef>
#include <string>
#include <string_view>

namespace calyvane {

inline constexpr std::size_t kSanitizedMaxChars = 50;
// A Linux file name holds at most 255 bytes.
inline constexpr std::size_t kFileNameMaxBytes = 255;
// One sanitised part: two of them, a separator, an extension and ".part"
// still fit in one name.
inline constexpr std::size_t kFileNamePartMaxBytes = 120;
inline constexpr std::string_view kUntitledName = "untitled";

// At most the first 50 characters of `text` and at most 120 bytes, cut at a
// character boundary (NUL characters dropped and not counted; bytes that
// are not valid UTF-8 count as U+FFFD); the double quote, * / : < > ? \ |,
// U+0001..U+001F and U+007F..U+009F each become "_"; white space trimmed at
// both ends; "_" in front of a reserved device name (CON, PRN, AUX, NUL,
// COM1..COM9, LPT1..LPT9, compared on the part before the first "."
// upper-cased); "untitled" when nothing, ".", or ".." is left.
std::string sanitize_filename(std::string_view text);

// An identifier (a video id) as a part of a file name: only the characters
// A-Z, a-z, 0-9, "_" and "-" are kept, at most 64 of them; `fallback` when
// nothing is left.
std::string file_name_token(std::string_view id, std::string_view fallback = "video");

// The longest prefix of the UTF-8 text `text` of at most `max_bytes` bytes
// that ends at a character boundary.
std::string_view cut_at_char_boundary(std::string_view text, std::size_t max_bytes);

// `stem` + `tail`, the stem cut (at a character boundary) so the whole name
// keeps within 255 bytes. `tail` (extension, ".part") is kept whole.
std::string fit_file_name(std::string_view stem, std::string_view tail);

}  // namespace calyvane
