/*
 * Turns URL text into a ParsedUrl whose fields and curl handle name the same host. Both parse_url
 * and resolve_reference clean the text with preprocess, let curl parse it, and pass the handle to
 * from_handle. That step takes ownership, normalises the host, writes it back into the handle and
 * fills the fields. The order inside it matters: international names are mapped to ASCII before
 * the IPv4 test, so digits that appear only after mapping are still seen.
 */
#include "services/http/url.hpp"
#include "core/text_case.hpp"

#include <cstdint>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>
#include <idn2.h>

namespace calyvane::http {

namespace {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The scheme at the start of the text, lower-cased, or empty.
std::string leading_scheme(std::string_view s) {
  // A character that cannot be in a scheme ends the search, so "a/b:c" has none, while "host:80"
  // yields "host".
  if (s.empty() || !is_ascii_alpha(s[0])) return {};
  for (std::size_t i = 1; i < s.size(); ++i) {
    const char c = s[i];
    if (c == ':') return lowercase_ascii(s.substr(0, i));
    if (!(is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.')) return {};
  }
  return {};
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

// The pre-processing browsers apply before parsing. `special` says whether
// the URL (or the base of a relative reference) has a special scheme.
std::string preprocess(std::string_view in, bool special_base) {
  while (!in.empty() && static_cast<unsigned char>(in.front()) <= 0x20) in.remove_prefix(1);
  while (!in.empty() && static_cast<unsigned char>(in.back()) <= 0x20) in.remove_suffix(1);
  // These characters go before the scheme is looked for, so a scheme split by a newline is still
  // recognised.
  std::string s;
  s.reserve(in.size());
  for (char c : in)
    if (c != '\t' && c != '\n' && c != '\r') s += c;

  const std::string scheme = leading_scheme(s);
  const bool special = scheme.empty() ? special_base : is_special_scheme(scheme);
  // Index just past the scheme's colon, or 0 when the text has no scheme.
  std::size_t rest = scheme.empty() ? 0 : scheme.size() + 1;

  // Backslashes are slashes before the query and fragment of special URLs.
  if (special) {
    for (std::size_t i = rest; i < s.size() && s[i] != '?' && s[i] != '#'; ++i)
      if (s[i] == '\\') s[i] = '/';
  }
  // Find where the authority ends (if the text has one) and percent-encode
  // what browsers encode in the path, query and fragment.
  std::size_t path_start = rest;
  // An absolute special URL is taken to have an authority however many slashes follow the colon;
  // other text needs two.
  const bool has_authority =
      (special && !scheme.empty()) || (s.size() >= rest + 2 && s[rest] == '/' && s[rest + 1] == '/');
  if (has_authority) {
    while (path_start < s.size() && s[path_start] == '/') ++path_start;
    while (path_start < s.size() && s[path_start] != '/' && s[path_start] != '?' && s[path_start] != '#') ++path_start;
  }
  // The authority is copied unencoded, because from_handle needs the raw bytes of an international
  // host name.
  std::string out = s.substr(0, path_start);
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (std::size_t i = path_start; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The percent sign is not in this list, so existing escapes are not encoded twice. A space
    // becomes %20.
    if (c <= 0x20 || c >= 0x7f || c == '"' || c == '<' || c == '>' || c == '`') {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// One part of a browser IPv4 host: decimal, 0x-hex or 0-octal.
std::optional<std::uint64_t> parse_ipv4_part(std::string_view p) {
  // Hex is tested before octal since both start with 0. A lone "0" stays decimal.
  int radix = 10;
  if (p.size() >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    radix = 16;
    p.remove_prefix(2);
  } else if (p.size() >= 2 && p[0] == '0') {
    radix = 8;
    p.remove_prefix(1);
  }
  // A bare "0x" ends up here and counts as zero. Callers must reject an empty part themselves if
  // it is invalid to them.
  if (p.empty()) return 0;
  std::uint64_t v = 0;
  for (char c : p) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::nullopt;
    if (d >= radix) return std::nullopt;
    v = v * std::uint64_t(radix) + std::uint64_t(d);
    // The clamp also keeps the next multiplication far below the 64-bit limit, however many digits
    // follow.
    if (v > 0xFFFFFFFFull) v = 0x100000000ull;  // saturate: too large either way
  }
  return v;
}

// Returns at least one part, and keeps empty ones: "1." gives "1" and "". The caller relies on
// this when it uses back().
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      break;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
  return parts;
}

// A missing part and a failed read both give an empty string. The text belongs to curl's
// allocator, so it is copied and released with curl_free.
std::string curl_part(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(u, part, &value, flags) != CURLUE_OK || !value) return {};
  std::string out(value);
  curl_free(value);
  return out;
}

}  // namespace

std::optional<std::expected<Ipv4, std::string>> parse_ipv4_host_number(std::string_view host) {
  auto parts = split_dots(host);
  // One trailing dot is forgiven. "1.." still ends in an empty part and so does not count as a
  // number.
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  // Does the host end in a number? All digits, or a valid 0x number.
  const std::string_view last = parts.back();
  bool ends_in_number = !last.empty();
  for (char c : last) ends_in_number = ends_in_number && is_ascii_digit(c);
  if (!ends_in_number && last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X'))
    ends_in_number = parse_ipv4_part(last).has_value();
  if (!ends_in_number) return std::nullopt;

  using R = std::expected<Ipv4, std::string>;
  if (parts.size() > 4) return R(std::unexpected(std::string("IPv4 host has too many parts")));
  std::vector<std::uint64_t> numbers;
  for (auto p : parts) {
    auto n = p.empty() ? std::nullopt : parse_ipv4_part(p);
    if (!n) return R(std::unexpected(std::string("IPv4 host has an invalid part")));
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return R(std::unexpected(std::string("IPv4 host part out of range")));
  // The last part fills all the bytes the earlier ones leave. Four parts allow it up to 255, two
  // parts up to 2^24 - 1.
  const std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return R(std::unexpected(std::string("IPv4 host out of range")));
  std::uint64_t v = numbers.back();
  // For 127.1 this adds 127 << 24 to 1, giving 2130706433, which is 127.0.0.1.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) v += numbers[i] << (8 * (3 - i));
  return R(Ipv4{std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)});
}

std::expected<ParsedUrl, std::string> ParsedUrl::from_handle(CURLU* owned) {
  ParsedUrl url;
  // Ownership is taken before anything can fail, so each error return below frees the handle.
  // Callers must not clean it up after this call.
  url.handle_.reset(owned);
  CURLU* u = owned;
  url.scheme_ = lowercase_ascii(curl_part(u, CURLUPART_SCHEME));
  std::string host = curl_part(u, CURLUPART_HOST);
  if (!host.empty()) {
    if (host.front() == '[') {
      // Only the host_ field loses the brackets; the handle keeps the host as curl parsed it.
      const std::string inner = host.substr(1, host.size() - 2);
      auto v6 = parse_ipv6(inner);
      if (!v6) return std::unexpected(std::string("bad IPv6 host"));
      url.host_kind_ = HostKind::Ipv6;
      url.address_ = IpAddress::from(*v6);
      url.host_ = lowercase_ascii(inner);
    } else {
      bool ascii = true;
      for (char c : host) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
      std::string domain;
      if (ascii) {
        domain = lowercase_ascii(host);
      } else {
        char* out = nullptr;
        // On success libidn2 allocates the output, which has to be released with idn2_free once
        // copied.
        const int rc = idn2_to_ascii_8z(host.c_str(), &out, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
        if (rc != IDN2_OK || !out) {
          if (out) idn2_free(out);
          return std::unexpected(fmt::format("bad international host name: {}", idn2_strerror(rc)));
        }
        domain = lowercase_ascii(out);
        idn2_free(out);
      }
      if (auto number = parse_ipv4_host_number(domain)) {
        if (!*number) return std::unexpected(number->error());
        url.host_kind_ = HostKind::Ipv4;
        url.address_ = IpAddress::from(**number);
        url.host_ = url.address_->to_string();
      } else {
        url.host_kind_ = HostKind::Domain;
        url.host_ = domain;
      }
      if (url.host_ != host && curl_url_set(u, CURLUPART_HOST, url.host_.c_str(), 0) != CURLUE_OK)
        return std::unexpected(std::string("bad host"));
    }
  }
  const std::string explicit_port = curl_part(u, CURLUPART_PORT);
  url.explicit_port_ = !explicit_port.empty();
  const std::string port = curl_part(u, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  url.port_ = port.empty() ? 0 : std::atoi(port.c_str());
  return url;
}

std::expected<ParsedUrl, std::string> parse_url(std::string_view text) {
  const std::string pre = preprocess(text, false);
  CURLU* u = curl_url();
  if (!u) return std::unexpected(std::string("out of memory"));
  // The fresh handle has no base, so relative text fails here.
  const CURLUcode rc = curl_url_set(u, CURLUPART_URL, pre.c_str(), 0);
  if (rc != CURLUE_OK) {
    // The handle still belongs to this function on failure; on success from_handle takes it over.
    curl_url_cleanup(u);
    return std::unexpected(std::string(curl_url_strerror(rc)));
  }
  return ParsedUrl::from_handle(u);
}

std::expected<ParsedUrl, std::string> resolve_reference(const ParsedUrl& base, std::string_view ref) {
  // A reference without its own scheme follows the base's rules, so "\next" against an https base
  // becomes "/next".
  const std::string pre = preprocess(ref, is_special_scheme(base.scheme()));
  // Setting a URL on a filled handle resolves against its contents and overwrites them, so this
  // works on a duplicate to leave the base intact.
  CURLU* u = curl_url_dup(base.handle());
  if (!u) return std::unexpected(std::string("out of memory"));
  const CURLUcode rc = curl_url_set(u, CURLUPART_URL, pre.c_str(), 0);
  if (rc != CURLUE_OK) {
    curl_url_cleanup(u);
    return std::unexpected(std::string(curl_url_strerror(rc)));
  }
  return ParsedUrl::from_handle(u);
}

std::string ParsedUrl::text() const { return curl_part(handle_.get(), CURLUPART_URL); }

std::string ParsedUrl::origin() const {
  const std::string host = host_kind_ == HostKind::Ipv6 ? "[" + host_ + "]" : host_;
  return fmt::format("{}://{}:{}", scheme_, host, port_);
}

// The unique_ptr makes the class move-only, so copies are made here field by field. A field added
// to the class must be added here too.
ParsedUrl ParsedUrl::clone() const {
  ParsedUrl copy;
  copy.handle_.reset(curl_url_dup(handle_.get()));
  copy.scheme_ = scheme_;
  copy.host_kind_ = host_kind_;
  copy.host_ = host_;
  copy.address_ = address_;
  copy.port_ = port_;
  copy.explicit_port_ = explicit_port_;
  return copy;
}

}  // namespace calyvane::http
