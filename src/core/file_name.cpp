#include "core/file_name.hpp"

#include <algorithm>
#include <array>

#include "core/utf8.hpp"

namespace calyvane {

namespace {

constexpr std::size_t kMaxChars = 50;

bool replaced(char32_t c) {
  switch (c) {
    case U'"': case U'*': case U'/': case U':': case U'<': case U'>': case U'?': case U'\\': case U'|':
      return true;
    default:
      return (c >= 0x01 && c <= 0x1F) || (c >= 0x7F && c <= 0x9F);
  }
}

bool reserved_device_name(std::u32string_view name) {
  const auto dot = name.find(U'.');
  std::string head;
  for (char32_t c : name.substr(0, dot)) {
    if (c >= 0x80) return false;
    char a = static_cast<char>(c);
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
    head += a;
  }
  static constexpr std::array<std::string_view, 4> kPlain = {"CON", "PRN", "AUX", "NUL"};
  if (std::find(kPlain.begin(), kPlain.end(), head) != kPlain.end()) return true;
  return head.size() == 4 && (head.starts_with("COM") || head.starts_with("LPT")) && head[3] >= '1' &&
         head[3] <= '9';
}

}  // namespace

std::string sanitize_filename(std::string_view text) {
  std::u32string out;
  for (char32_t c : utf8::decode_lossy(text)) {
    if (c == 0) continue;
    if (out.size() == kMaxChars) break;
    out.push_back(replaced(c) ? U'_' : c);
  }
  std::u32string trimmed(utf8::trim(out));
  if (trimmed.empty()) return "untitled";
  const bool only_dots = std::all_of(trimmed.begin(), trimmed.end(), [](char32_t c) { return c == U'.'; });
  if (only_dots || reserved_device_name(trimmed)) trimmed.insert(trimmed.begin(), U'_');
  return utf8::encode(trimmed);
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
