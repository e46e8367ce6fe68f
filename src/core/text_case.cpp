/*
 * Changes case and trims text by decoding it to code points, working on those and encoding it
 * again; the ASCII version works on the bytes directly.
 */
#include "core/text_case.hpp"

#include <cwctype>
#include <locale.h>

#include "core/utf8.hpp"

namespace calyvane {

namespace {

locale_t utf8_locale() {
  // Created at the first call and kept for the life of the process. It is null when the system
  // lacks this locale, and lowercase_unicode then changes ASCII letters only.
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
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
  std::u32string cps = utf8::decode_lossy(text);
  const locale_t loc = utf8_locale();
  for (char32_t& c : cps) {
    if (c < 0x80) {
      if (c >= U'A' && c <= U'Z') c = c - U'A' + U'a';
    } else if (loc != static_cast<locale_t>(nullptr)) {
      c = static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), loc));
    }
  }
  return utf8::encode(cps);
}

std::string trim_unicode(std::string_view text) {
  // Must outlive the call below, since trim returns a view into it.
  const std::u32string cps = utf8::decode_lossy(text);
  return utf8::encode(utf8::trim(cps));
}

}  // namespace calyvane
