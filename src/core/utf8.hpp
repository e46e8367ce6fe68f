#pragma once
// Small UTF-8 helpers for texts that arrive as bytes (environment values,
// file names).
#include <optional>
#include <string>
#include <string_view>

namespace calyvane::utf8 {

// The code points of `bytes`, or none when it is not valid UTF-8.
std::optional<std::u32string> decode_strict(std::string_view bytes);

// The code points of `bytes`, each invalid sequence replaced by U+FFFD.
std::u32string decode_lossy(std::string_view bytes);

std::string encode(std::u32string_view code_points);

// `bytes` with invalid sequences replaced by U+FFFD.
inline std::string make_lossy(std::string_view bytes) { return encode(decode_lossy(bytes)); }

// Unicode White_Space.
bool is_white_space(char32_t c);

// Trims Unicode white space at both ends.
std::u32string_view trim(std::u32string_view s);

}  // namespace calyvane::utf8
