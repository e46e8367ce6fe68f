#pragma once
// Small UTF-8 helpers for texts that arrive as bytes (environment values,
// file names, foreign log text). The checks and the repair allocate nothing
// beyond their output and throw nothing of their own, so a crash handler may
// use them.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace calyvane::utf8 {

// Length of the well-formed UTF-8 sequence at bytes[i], its code point in
// `out`; 0 when no well-formed sequence starts there (a stray continuation
// byte, an overlong form, a surrogate, a code point above U+10FFFF, a
// sequence cut short).
std::size_t decode_one(std::string_view bytes, std::size_t i, char32_t& out) noexcept;

// True when `bytes` is well-formed UTF-8.
bool is_valid(std::string_view bytes) noexcept;

// The code points of `bytes`, or none when it is not valid UTF-8.
std::optional<std::u32string> decode_strict(std::string_view bytes);

// The repair policy of the whole program: every byte at which no
// well-formed sequence starts becomes one U+FFFD, and decoding goes on at the
// next byte. So "\xE2\x82" cut short gives two, a surrogate's three bytes give
// three.

// The code points of `bytes`, repaired as above.
std::u32string decode_lossy(std::string_view bytes);

std::string encode(std::u32string_view code_points);

// `bytes` as valid UTF-8, repaired as above.
std::string make_lossy(std::string_view bytes);

// Unicode White_Space.
bool is_white_space(char32_t c);

// Trims Unicode white space at both ends.
std::u32string_view trim(std::u32string_view s);

}  // namespace calyvane::utf8
