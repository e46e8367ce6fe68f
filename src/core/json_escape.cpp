/*
 * Writes arbitrary bytes as a JSON string literal in a single pass. append_json_string copies
 * valid multi-byte characters unchanged and escapes ASCII where JSON demands it; json_string wraps
 * it for callers without a buffer.
 */
#include "core/json_escape.hpp"

#include "core/utf8.hpp"

namespace calyvane {

namespace {
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Enough for text that needs no escapes plus the two quotes; escapes may make the string grow
  // further.
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      char32_t cp;
      const std::size_t n = utf8::decode_one(text, i, cp);
      if (n == 0) {
        out += kReplacement;
        // Stepping on by a single byte lets a valid character right after the bad byte still be
        // found.
        ++i;
      } else {
        out.append(text.substr(i, n));
        i += n;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}

std::string json_string(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

}  // namespace calyvane
