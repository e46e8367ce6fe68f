/*
 * Turns outside text into parts of file names and joins them within the byte limits.
 * sanitize_filename decodes, replaces, trims and checks free text, while file_name_token filters
 * an identifier by a fixed ASCII set. fit_file_name joins a stem and a tail and leaves the
 * shortening of the stem to cut_at_char_boundary. The functions share no state.
 */
#include "core/file_name.hpp"

#include <algorithm>
#include <array>

#include "core/text_case.hpp"
#include "core/utf8.hpp"

namespace calyvane {

namespace {

bool replaced(char32_t c) {
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  return std::u32string_view(U"\"*/:<>?\\|").find(c) != std::u32string_view::npos;
}

constexpr auto kReservedNames = std::to_array<std::string_view>({
    "CON", "PRN", "AUX", "NUL", "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9",
});

}  // namespace

std::string sanitize_filename(std::string_view text) {
  std::string out;
  std::size_t chars = 0;
  for (const char32_t c : utf8::decode_lossy(text)) {
    if (c == 0) continue;
    const std::string piece = replaced(c) ? std::string("_") : utf8::encode(std::u32string_view(&c, 1));
    // Leave room for the "_" a device name may get in front.
    if (chars == kSanitizedMaxChars || out.size() + piece.size() > kFileNamePartMaxBytes - 1) break;
    // A character is taken whole or not at all: with 118 bytes in out, one of three bytes has
    // already ended the loop, as 121 is over 119.
    out += piece;
    ++chars;
  }
  // The cut above can leave white space at the end, and the checks below must see the final name,
  // so trimming belongs between them.
  out = trim_unicode(out);
  // Without a dot the stem is the whole name. "con.txt" gives the stem "con", matches CON and
  // becomes "_con.txt".
  std::string stem = out.substr(0, out.find('.'));
  // The reserved names are ASCII; no other letter upper-cases onto theirs.
  std::transform(stem.begin(), stem.end(), stem.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c); });
  if (std::find(kReservedNames.begin(), kReservedNames.end(), stem) != kReservedNames.end()) out = std::string("_").append(out);
  // "." and ".." name folders, not files, on every system.
  if (out.empty() || out == "." || out == "..") return std::string(kUntitledName);
  return out;
}

std::string_view cut_at_char_boundary(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // The text is longer than max_bytes here, so text[end], the first byte left out, can be read.
  std::size_t end = max_bytes;
  // Step back over continuation bytes to the start of the cut character.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string fit_file_name(std::string_view stem, std::string_view tail) {
  // The comparison keeps the unsigned subtraction from wrapping. A tail of ".part" leaves 250
  // bytes for the stem.
  const std::size_t room = tail.size() < kFileNameMaxBytes ? kFileNameMaxBytes - tail.size() : 0;
  std::string out(cut_at_char_boundary(stem, room));
  out += tail;
  return out;
}

std::string file_name_token(std::string_view id, std::string_view fallback) {
  constexpr std::size_t kMaxTokenChars = 64;
  std::string out;
  for (char c : id) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (keep && out.size() < kMaxTokenChars) out.push_back(c);
  }
  return out.empty() ? std::string(fallback) : out;
}

}  // namespace calyvane
