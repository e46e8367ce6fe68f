#pragma once
// IP addresses as plain values, their text forms and the classes of
// addresses that outside requests may never reach.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace calyvane::http {

using Ipv4 = std::array<std::uint8_t, 4>;
using Ipv6 = std::array<std::uint8_t, 16>;

// One IPv4 or IPv6 address; port, flow label and scope are not part of it.
struct IpAddress {
  enum class Family { V4, V6 };
  Family family = Family::V4;
  Ipv4 v4{};
  Ipv6 v6{};

  static IpAddress from(Ipv4 a) { return IpAddress{Family::V4, a, {}}; }
  static IpAddress from(Ipv6 a) { return IpAddress{Family::V6, {}, a}; }
  bool is_v4() const { return family == Family::V4; }

  // "a.b.c.d", or the eight groups of an IPv6 address in lower-case hex
  // without compression ("0:0:0:0:0:0:0:1"): unambiguous for every reader.
  std::string to_string() const;

  friend bool operator==(const IpAddress&, const IpAddress&) = default;
};

// Strict literals only: four decimal octets for IPv4 ("10.0.0.1"), the
// RFC 4291 text forms for IPv6 (without brackets, with an optional trailing
// dotted IPv4 part). Anything else, including the loose numeric IPv4 forms
// of URLs, gives nothing.
std::optional<Ipv4> parse_ipv4_dotted(std::string_view text);
std::optional<Ipv6> parse_ipv6(std::string_view text);
// Either of the two above.
std::optional<IpAddress> parse_ip_literal(std::string_view text);

// False for the unspecified, loopback, private, link-local, shared (CGNAT),
// documentation, multicast and broadcast addresses; true for all others.
bool is_public_ipv4(const Ipv4& a);
// Mapped and compatible IPv4 forms, and the IPv4 addresses inside NAT64
// (64:ff9b::/96), 6to4 and Teredo (server and client) addresses, follow the
// IPv4 rule; ::, ::1, local-use NAT64 (64:ff9b:1::/48), multicast,
// unique-local and link-local are not public.
bool is_public_ipv6(const Ipv6& a);
bool is_public_ip(const IpAddress& a);

// 127.0.0.0/8, ::1 and ::ffff:127.0.0.0/104.
bool is_loopback_ip(const IpAddress& a);

}  // namespace calyvane::http
