/*
 * Turns a Range header and a file size into the status, offset, length and Content-Range of the
 * answer. The header is trimmed, its unit checked and the rest split at the first dash; an empty
 * left side asks for a suffix, otherwise it is the first byte. Text that does not parse falls back
 * to the whole file, while a readable range that selects no byte gives 416.
 */
#include "core/byte_range.hpp"

#include <charconv>

namespace calyvane {

namespace {

constexpr std::string_view kSpaces = " \t";

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(kSpaces);
  // Blank text has no first character to cut from; substr would throw on npos.
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kSpaces);
  return text.substr(first, last - first + 1);
}

// A run of decimal digits and nothing else (no sign, no space inside).
std::optional<std::uint64_t> parse_digits(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Stopping before the end refuses "12x"; a number too large for 64 bits sets `ec` and is refused
  // too.
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

ByteRangeAnswer whole(std::uint64_t size) { return {200, 0, size, {}}; }

ByteRangeAnswer unsatisfiable(std::uint64_t size) {
  return {416, 0, 0, "bytes */" + std::to_string(size)};
}

// Both ends are inclusive, hence the + 1: 0 to 499 is 500 bytes.
ByteRangeAnswer partial(std::uint64_t first, std::uint64_t last, std::uint64_t size) {
  return {206, first, last - first + 1,
          "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size)};
}

}  // namespace

ByteRangeAnswer answer_byte_range(std::optional<std::string_view> range, std::uint64_t size) {
  if (!range) return whole(size);
  std::string_view spec = trim(*range);
  constexpr std::string_view kUnit = "bytes=";
  // The unit is compared without regard to case, as HTTP tokens are.
  if (spec.size() < kUnit.size()) return whole(size);
  for (std::size_t i = 0; i < kUnit.size(); ++i) {
    const char c = spec[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kUnit[i]) return whole(size);
  }
  spec = trim(spec.substr(kUnit.size()));
  // Several ranges would need a multipart answer: the whole file serves
  // them as well, as a server may.
  if (spec.find(',') != std::string_view::npos) return whole(size);
  const auto dash = spec.find('-');
  if (dash == std::string_view::npos) return whole(size);
  const std::string_view first_text = trim(spec.substr(0, dash));
  const std::string_view last_text = trim(spec.substr(dash + 1));

  if (first_text.empty()) {
    // "bytes=-n": the last n bytes.
    const auto suffix = parse_digits(last_text);
    if (!suffix) return whole(size);
    if (*suffix == 0 || size == 0) return unsatisfiable(size);
    // A suffix longer than the file means all of it: "bytes=-500" of 300 bytes gives 0-299/300.
    const std::uint64_t count = *suffix < size ? *suffix : size;
    return partial(size - count, size - 1, size);
  }
  const auto first = parse_digits(first_text);
  if (!first) return whole(size);
  // An empty file has no last byte, and size - 1 would wrap round; the test against `size` below
  // then answers 416.
  std::uint64_t last = size == 0 ? 0 : size - 1;
  if (!last_text.empty()) {
    const auto asked = parse_digits(last_text);
    // Tested before the size, so a reversed range such as "9-5" gets the whole file even when it
    // starts past the end.
    if (!asked || *asked < *first) return whole(size);
    if (*asked < last) last = *asked;
  }
  if (*first >= size) return unsatisfiable(size);
  return partial(*first, last, size);
}

}  // namespace calyvane
