#include "core/text_case.hpp"

#include <clocale>
#include <cstdint>
#include <cwctype>
#include <locale.h>

#include "core/json_escape.hpp"

namespace calyvane {

namespace {

// Decodes one code point of well-formed UTF-8 at s[i]; advances i.
char32_t decode(std::string_view s, std::size_t& i) {
  const auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t b0 = b(i);
  if (b0 < 0x80) return s[i++];
  if (b0 < 0xE0) {
    char32_t c = ((b0 & 0x1F) << 6) | (b(i + 1) & 0x3F);
    i += 2;
    return c;
  }
  if (b0 < 0xF0) {
    char32_t c = ((b0 & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
    i += 3;
    return c;
  }
  char32_t c = ((b0 & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) | (b(i + 3) & 0x3F);
  i += 4;
  return c;
}

void encode(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

locale_t utf8_locale() {
  static const locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return l;
  }();
  return loc;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::string lowercase_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string lowercase_unicode(std::string_view text) {
  const std::string clean = utf8_valid(text) ? std::string(text) : utf8_sanitize(text);
  const locale_t loc = utf8_locale();
  std::string out;
  out.reserve(clean.size());
  for (std::size_t i = 0; i < clean.size();) {
    char32_t c = decode(clean, i);
    if (c < 0x80) {
      if (c >= 'A' && c <= 'Z') c = c - 'A' + 'a';
    } else if (loc != static_cast<locale_t>(nullptr)) {
      c = static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), loc));
    }
    encode(out, c);
  }
  return out;
}

std::string_view trim_unicode(std::string_view text) {
  if (!utf8_valid(text)) {
    // Only ASCII blanks can be recognised safely in broken text.
    while (!text.empty() && is_unicode_space(static_cast<unsigned char>(text.front())) &&
           static_cast<unsigned char>(text.front()) < 0x80)
      text.remove_prefix(1);
    while (!text.empty() && is_unicode_space(static_cast<unsigned char>(text.back())) &&
           static_cast<unsigned char>(text.back()) < 0x80)
      text.remove_suffix(1);
    return text;
  }
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t j = start;
    if (!is_unicode_space(decode(text, j))) break;
    start = j;
  }
  std::size_t end = start;
  for (std::size_t i = start; i < text.size();) {
    const char32_t c = decode(text, i);
    if (!is_unicode_space(c)) end = i;
  }
  return text.substr(start, end - start);
}

}  // namespace calyvane
