/*
 * Cleans up raw program output: decoding to valid UTF-8, splitting into lines and trimming. The
 * functions keep no state. Decoding and splitting return their own strings, while trimming returns
 * a view into the caller's text, which must outlive it.
 */
#include "services/ytdlp/ytdlp_text.hpp"

namespace calyvane {

namespace {
constexpr std::string_view kLossyReplacement = "\xEF\xBF\xBD";

bool is_cont(unsigned char c) { return (c & 0xC0) == 0x80; }
}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  // Only a starting size: one bad byte grows to the three bytes of the replacement.
  out.reserve(bytes.size());
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    std::size_t need = 0;
    // Narrowed below to refuse overlong forms (E0, F0), surrogates (ED) and values above U+10FFFF
    // (F4).
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      out += kLossyReplacement;
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    std::size_t got = 0;
    while (got < need && j < n) {
      unsigned char d = static_cast<unsigned char>(bytes[j]);
      bool ok = got == 0 ? (d >= lo && d <= hi) : is_cont(d);
      if (!ok) break;
      ++got;
      ++j;
    }
    if (got == need) {
      out.append(bytes.substr(i, need + 1));
    } else {
      out += kLossyReplacement;  // the maximal subpart read so far is one error
    }
    // The byte that broke a sequence is read again as a new start: E2 82 41 gives one replacement,
    // then "A".
    i = j;
  }
  return out;
}

std::vector<std::string> split_output_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    // Also keeps npos + 1, which wraps to 0, from looping for ever.
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

std::string_view trim_ascii_space(std::string_view text) {
  constexpr std::string_view ws = " \t\n\r\f\v";
  auto b = text.find_first_not_of(ws);
  // Text of white space alone must stop here, since substr throws when it starts at npos.
  if (b == std::string_view::npos) return {};
  auto e = text.find_last_not_of(ws);
  return text.substr(b, e - b + 1);
}

}  // namespace calyvane
