/*
 * Parses IP literals into byte arrays, writes them out again and sorts addresses into public and
 * loopback ones. parse_ip_literal tries the dotted IPv4 form and then IPv6, and parse_ipv6 hands a
 * dotted tail back to parse_ipv4_dotted. The classifiers work on the bytes in network order, and
 * is_public_ipv6 passes embedded IPv4 addresses to is_public_ipv4, so that both families follow
 * one rule.
 */
#include "core/ip_address.hpp"

#include <fmt/format.h>

namespace calyvane::http {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The -1 for any other character is what ends a group in parse_ipv6.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string IpAddress::to_string() const {
  if (is_v4()) return fmt::format("{}.{}.{}.{}", v4[0], v4[1], v4[2], v4[3]);
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i) out += ':';
    // A group is two bytes, high byte first, and loses its leading zeros: 0x0d and 0xb8 give
    // "db8".
    out += fmt::format("{:x}", (v6[2 * i] << 8) | v6[2 * i + 1]);
  }
  return out;
}

std::optional<Ipv4> parse_ipv4_dotted(std::string_view text) {
  Ipv4 out{};
  std::size_t pos = 0;
  for (int part = 0; part < 4; ++part) {
    if (part) {
      if (pos >= text.size() || text[pos] != '.') return std::nullopt;
      ++pos;
    }
    std::size_t start = pos;
    // At most three digits are read, so value cannot pass 999. A fourth digit is left standing and
    // fails the dot check or the end check.
    unsigned value = 0;
    while (pos < text.size() && is_digit(text[pos]) && pos - start < 3) value = value * 10 + unsigned(text[pos++] - '0');
    const std::size_t len = pos - start;
    // No empty octets, no leading zeros (they would read as octal elsewhere).
    if (len == 0 || value > 255 || (len > 1 && text[start] == '0')) return std::nullopt;
    out[part] = static_cast<std::uint8_t>(value);
  }
  if (pos != text.size()) return std::nullopt;
  return out;
}

std::optional<Ipv6> parse_ipv6(std::string_view text) {
  std::array<std::uint16_t, 8> groups{};
  int count = 0;
  // Index in groups where "::" stood, or -1 as long as none was seen. It also serves to refuse a
  // second "::".
  int compress_at = -1;
  std::size_t pos = 0;
  if (text.empty()) return std::nullopt;
  if (text.starts_with("::")) {
    compress_at = 0;
    pos = 2;
    if (pos == text.size()) return Ipv6{};
  } else if (text[0] == ':') {
    return std::nullopt;
  }
  while (pos < text.size()) {
    // Text left after eight groups would be a ninth. The check also keeps the writes below inside
    // the array.
    if (count == 8) return std::nullopt;
    // A trailing dotted IPv4 part fills the last two groups.
    const std::size_t next_colon = text.find(':', pos);
    const std::string_view rest = text.substr(pos, next_colon == std::string_view::npos ? std::string_view::npos : next_colon - pos);
    if (next_colon == std::string_view::npos && rest.find('.') != std::string_view::npos) {
      auto v4 = parse_ipv4_dotted(rest);
      // The dotted part takes two groups, so at most six may come before it.
      if (!v4 || count > 6) return std::nullopt;
      groups[count++] = static_cast<std::uint16_t>(((*v4)[0] << 8) | (*v4)[1]);
      groups[count++] = static_cast<std::uint16_t>(((*v4)[2] << 8) | (*v4)[3]);
      pos = text.size();
      break;
    }
    unsigned value = 0;
    std::size_t digits = 0;
    while (pos < text.size() && hex_value(text[pos]) >= 0) {
      // Four hex digits are the most that fit into a 16-bit group.
      if (++digits > 4) return std::nullopt;
      value = value * 16 + unsigned(hex_value(text[pos++]));
    }
    // Catches a character that is no hex digit as well as the third colon in "1:::2".
    if (digits == 0) return std::nullopt;
    groups[count++] = static_cast<std::uint16_t>(value);
    if (pos == text.size()) break;
    if (text[pos] != ':') return std::nullopt;
    ++pos;
    if (pos < text.size() && text[pos] == ':') {
      if (compress_at >= 0) return std::nullopt;
      compress_at = count;
      ++pos;
      if (pos == text.size()) break;
    } else if (pos == text.size()) {
      return std::nullopt;  // a single trailing colon
    }
  }
  // Without "::" all eight groups must be written out. With it at most seven may be, so "::"
  // stands for at least one zero group.
  if (compress_at < 0 && count != 8) return std::nullopt;
  if (compress_at >= 0 && count > 7) return std::nullopt;
  std::array<std::uint16_t, 8> full{};
  if (compress_at < 0) {
    full = groups;
  } else {
    // Groups before "::" stay in front, those after it move to the end, and the gap stays zero.
    // "fe80::1:2" has count 3 and compress_at 1, so tail is 2 and the last two groups land at
    // indexes 6 and 7.
    const int tail = count - compress_at;
    for (int i = 0; i < compress_at; ++i) full[i] = groups[i];
    for (int i = 0; i < tail; ++i) full[8 - tail + i] = groups[compress_at + i];
  }
  Ipv6 out{};
  for (int i = 0; i < 8; ++i) {
    out[2 * i] = static_cast<std::uint8_t>(full[i] >> 8);
    out[2 * i + 1] = static_cast<std::uint8_t>(full[i] & 0xff);
  }
  return out;
}

std::optional<IpAddress> parse_ip_literal(std::string_view text) {
  // No text fits both forms: a bare dotted address fills only two IPv6 groups and has no "::", so
  // parse_ipv6 refuses it.
  if (auto v4 = parse_ipv4_dotted(text)) return IpAddress::from(*v4);
  if (auto v6 = parse_ipv6(text)) return IpAddress::from(*v6);
  return std::nullopt;
}

bool is_public_ipv4(const Ipv4& a) {
  const std::uint32_t v = (std::uint32_t(a[0]) << 24) | (std::uint32_t(a[1]) << 16) | (std::uint32_t(a[2]) << 8) | a[3];
  auto in = [v](std::uint32_t net, int bits) { return (v >> (32 - bits)) == (net >> (32 - bits)); };
  if (v == 0) return false;                           // unspecified (only 0.0.0.0 itself)
  if (v == 0xFFFFFFFFu) return false;                 // broadcast (only the one address)
  if (in(0x7F000000u, 8)) return false;               // 127.0.0.0/8 loopback
  if (in(0x0A000000u, 8)) return false;               // 10.0.0.0/8
  if (in(0xAC100000u, 12)) return false;              // 172.16.0.0/12
  if (in(0xC0A80000u, 16)) return false;              // 192.168.0.0/16
  if (in(0xA9FE0000u, 16)) return false;              // 169.254.0.0/16 link-local
  if (in(0x64400000u, 10)) return false;              // 100.64.0.0/10 shared address space
  if (in(0xC0000200u, 24)) return false;              // 192.0.2.0/24 documentation
  if (in(0xC6336400u, 24)) return false;              // 198.51.100.0/24 documentation
  if (in(0xCB007100u, 24)) return false;              // 203.0.113.0/24 documentation
  if (in(0xE0000000u, 4)) return false;               // 224.0.0.0/4 multicast
  return true;
}

bool is_public_ipv6(const Ipv6& a) {
  bool first80_zero = true;
  for (int i = 0; i < 10; ++i) first80_zero = first80_zero && a[i] == 0;
  const Ipv4 tail{a[12], a[13], a[14], a[15]};
  if (first80_zero && a[10] == 0xff && a[11] == 0xff) return is_public_ipv4(tail);  // ::ffff:a.b.c.d
  if (first80_zero && a[10] == 0 && a[11] == 0) {
    const bool unspecified = tail == Ipv4{0, 0, 0, 0};
    const bool loopback = tail == Ipv4{0, 0, 0, 1};
    if (unspecified || loopback) return false;  // :: and ::1
    return is_public_ipv4(tail);                // ::a.b.c.d
  }
  // Forms that a translator or tunnel on the path turns into a connection
  // to the IPv4 address inside them follow the IPv4 rule for that address.
  if (a[0] == 0x00 && a[1] == 0x64 && a[2] == 0xff && a[3] == 0x9b) {
    bool well_known = true;  // 64:ff9b::/96
    for (int i = 4; i < 12; ++i) well_known = well_known && a[i] == 0;
    if (well_known) return is_public_ipv4(tail);
    if (a[4] == 0x00 && a[5] == 0x01) return false;  // 64:ff9b:1::/48, local-use translation to any IPv4
  }
  if (a[0] == 0x20 && a[1] == 0x02) return is_public_ipv4(Ipv4{a[2], a[3], a[4], a[5]});  // 2002::/16 6to4
  if (a[0] == 0x20 && a[1] == 0x01 && a[2] == 0x00 && a[3] == 0x00) {                    // 2001::/32 Teredo
    // Teredo stores the client address with all bits inverted, so the bytes 80 ff ff fe stand for
    // 127.0.0.1. The casts drop the high bits that ~ sets after promotion to int.
    const Ipv4 client{std::uint8_t(~a[12]), std::uint8_t(~a[13]), std::uint8_t(~a[14]), std::uint8_t(~a[15])};
    return is_public_ipv4(Ipv4{a[4], a[5], a[6], a[7]}) && is_public_ipv4(client);
  }
  if (a[0] == 0xff) return false;                        // ff00::/8 multicast
  // The mask ignores the lowest bit, so both fc and fd match.
  if ((a[0] & 0xfe) == 0xfc) return false;               // fc00::/7 unique local
  // Only the top two bits of the second byte count, which covers fe80 up to febf.
  if (a[0] == 0xfe && (a[1] & 0xc0) == 0x80) return false;  // fe80::/10 link-local
  return true;
}

bool is_public_ip(const IpAddress& a) { return a.is_v4() ? is_public_ipv4(a.v4) : is_public_ipv6(a.v6); }

bool is_loopback_ip(const IpAddress& a) {
  if (a.is_v4()) return a.v4[0] == 127;
  bool first80_zero = true;
  for (int i = 0; i < 10; ++i) first80_zero = first80_zero && a.v6[i] == 0;
  if (!first80_zero) return false;
  // In the mapped form byte 12 is the first octet of the IPv4 address.
  if (a.v6[10] == 0xff && a.v6[11] == 0xff) return a.v6[12] == 127;
  return a.v6[10] == 0 && a.v6[11] == 0 && a.v6[12] == 0 && a.v6[13] == 0 && a.v6[14] == 0 && a.v6[15] == 1;
}

}  // namespace calyvane::http
