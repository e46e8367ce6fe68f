/*
 * Turns the host's argument list and environment values into typed options. A switch is found by
 * its prefix, and the text behind it is either kept as it is or parsed as a strict decimal.
 * Missing or malformed input raises no error but becomes none, 0 or false, so callers decide what
 * is fatal. The rectangle is parsed on its own and handed to the function that collects the other
 * switches. Two small formatters render arguments and optional texts in debug form.
 */
#include "wallpaper/host/host_options.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include "core/text_case.hpp"
#include "core/utf8.hpp"

namespace calyvane::wallpaper {

namespace {

// A fixed ASCII set, independent of the locale. Unlike std::isspace it is also defined for
// negative char values, which UTF-8 bytes can be.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// A signed decimal with an optional leading sign and nothing else.
template <typename T>
std::optional<T> parse_signed(std::string_view s) {
  bool negative = false;
  // The sign is taken off by hand because std::from_chars does not accept a leading "+".
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // Also refuses a second sign, as in "+-5", and a sign with no digits after it.
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  // Parsed as a magnitude one wider than T's positive range, so T's minimum fits.
  unsigned long long magnitude = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  const auto max = static_cast<unsigned long long>(std::numeric_limits<T>::max());
  if (negative) {
    // For 32 bits max is 2147483647. "-2147483648" has the magnitude max + 1 and is returned as
    // the minimum directly, since that magnitude does not fit T before negation; "-2147483649"
    // gives none.
    if (magnitude > max + 1) return std::nullopt;
    if (magnitude == max + 1) return std::numeric_limits<T>::min();
    return static_cast<T>(-static_cast<T>(magnitude));
  }
  if (magnitude > max) return std::nullopt;
  return static_cast<T>(magnitude);
}

std::string quote_text(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    // Only quotes and backslashes are escaped; a line feed in the text goes through as it is.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

std::optional<std::int32_t> parse_trimmed_i32(std::string_view item) { return parse_signed<std::int32_t>(trim(item)); }

std::optional<std::string> switch_value(const std::vector<std::string>& args, std::string_view prefix) {
  for (const auto& a : args) {
    // The prefixes carry their "=", so "--seed=" does not match "--seed-salt=...". A switch with
    // nothing after it gives an empty text, not none.
    if (a.starts_with(prefix)) return a.substr(prefix.size());
  }
  return std::nullopt;
}

std::optional<HostRect> parse_rect_arg(const std::vector<std::string>& args) {
  auto text = switch_value(args, "--rect=");
  if (!text) return std::nullopt;
  std::vector<std::int32_t> numbers;
  std::string_view rest = *text;
  while (true) {
    const auto comma = rest.find(',');
    // "0,0,,1920,1080" still works because the empty item is dropped and four numbers remain;
    // "0,0,1920,x" leaves three and gives none.
    if (auto n = parse_trimmed_i32(rest.substr(0, comma))) numbers.push_back(*n);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (numbers.size() != 4) return std::nullopt;
  return HostRect{numbers[0], numbers[1], numbers[2], numbers[3]};
}

std::uint64_t parse_ttl_arg(const std::vector<std::string>& args) {
  auto text = switch_value(args, "--ttl=");
  if (!text) return 0;
  auto value = parse_signed<std::int64_t>(*text);
  // Must come before the clamp, which would otherwise raise 0 or a negative value to a 5 second
  // limit.
  if (!value || *value < 1) return 0;
  return static_cast<std::uint64_t>(std::clamp<std::int64_t>(*value, 5, 3600));
}

HostOptions parse_host_options(const std::vector<std::string>& args, HostRect rect) {
  HostOptions o;
  o.rect = rect;
  o.ttl_secs = parse_ttl_arg(args);
  o.webview2 = std::find(args.begin(), args.end(), "--webview2") != args.end();
  o.settings_path = switch_value(args, "--settings=");
  o.wallpaper_dir = switch_value(args, "--wallpaper-dir=");
  o.wallpaper_url = switch_value(args, "--wallpaper-url=");
  o.seed = switch_value(args, "--seed=");
  o.seed_salt = switch_value(args, "--seed-salt=");
  return o;
}

bool env_flag(const char* name, const platform::EnvLookup& env) {
  auto value = env(name);
  if (!value || !utf8::is_valid(*value)) return false;
  const std::string v = lowercase_ascii(trim(*value));
  return v == "1" || v == "yes" || v == "true";
}

bool env_present(const char* name, const platform::EnvLookup& env) {
  auto value = env(name);
  // An empty value counts as present; one that is not valid UTF-8 does not.
  return value && utf8::is_valid(*value);
}

std::string debug_list(const std::vector<std::string>& args) {
  std::string out = "[";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i) out += ", ";
    out += quote_text(args[i]);
  }
  return out + "]";
}

std::string debug_optional(const std::optional<std::string>& value) {
  return value ? "Some(" + quote_text(*value) + ")" : "None";
}

}  // namespace calyvane::wallpaper
