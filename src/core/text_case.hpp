#pragma once
// Unicode-aware trimming and lower-casing of UTF-8 text (one code point to
// one code point, as the C library's Unicode tables give it). Invalid UTF-8
// is replaced by U+FFFD.
#include <string>
#include <string_view>

namespace calyvane {

std::string lowercase_unicode(std::string_view text);
// ASCII letters only; every other byte unchanged.
std::string lowercase_ascii(std::string_view text);
// Without leading and trailing Unicode white space.
std::string trim_unicode(std::string_view text);

}  // namespace calyvane
