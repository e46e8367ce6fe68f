/*
 * Pins which IP addresses count as public or as loopback, and which texts are accepted as address
 * literals. The texts go through the strict parser first and the resulting IpAddress is handed to
 * the classification functions, so a parser failure shows up in the classification tables too. The
 * tables pair edges of reserved ranges with neighbours just outside them.
 */
#include <gtest/gtest.h>

#include "core/ip_address.hpp"

namespace calyvane::http {
namespace {

// A rejected text fails the running test without stopping it: the caller goes on with a default
// IpAddress, and the streamed text names the entry.
IpAddress ip(const char* text) {
  auto a = parse_ip_literal(text);
  EXPECT_TRUE(a.has_value()) << text;
  return a.value_or(IpAddress{});
}

TEST(AddressClassTest, Ipv4Table) {
  struct Case {
    const char* address;
    bool is_public;
  };
  const Case cases[] = {
      // unspecified is the one address; the rest of 0/8 counts as public
      {"0.0.0.0", false}, {"0.0.0.1", true}, {"0.255.255.255", true},
      // loopback
      {"127.0.0.1", false}, {"127.255.255.254", false}, {"126.255.255.255", true}, {"128.0.0.0", true},
      // private
      {"10.0.0.0", false}, {"10.255.255.255", false}, {"9.255.255.255", true}, {"11.0.0.0", true},
      {"172.15.255.255", true}, {"172.16.0.1", false}, {"172.31.255.255", false}, {"172.32.0.0", true},
      {"192.168.0.0", false}, {"192.168.255.255", false}, {"192.167.255.255", true}, {"192.169.0.0", true},
      // link-local
      {"169.254.0.0", false}, {"169.254.169.254", false}, {"169.253.255.255", true}, {"169.255.0.0", true},
      // shared address space (CGNAT)
      {"100.63.255.255", true}, {"100.64.0.0", false}, {"100.127.255.255", false}, {"100.128.0.0", true},
      // documentation
      {"192.0.2.7", false}, {"192.0.3.1", true}, {"192.0.1.255", true},
      {"198.51.100.1", false}, {"198.51.101.0", true}, {"203.0.113.200", false}, {"203.0.114.0", true},
      // multicast
      {"224.0.0.1", false}, {"239.255.255.255", false}, {"223.255.255.255", true},
      // broadcast is the one address; the rest of 240/4 counts as public
      {"240.0.0.1", true}, {"255.255.255.255", false}, {"255.255.255.254", true},
      // ordinary public addresses
      {"8.8.8.8", true}, {"1.1.1.1", true}, {"93.184.216.34", true},
  };
  for (const auto& c : cases) {
    const IpAddress a = ip(c.address);
    // Fatal because the next line reads the v4 member directly; a wrong family ends the whole
    // table.
    ASSERT_TRUE(a.is_v4()) << c.address;
    EXPECT_EQ(is_public_ipv4(a.v4), c.is_public) << c.address;
    EXPECT_EQ(is_public_ip(a), c.is_public) << c.address;
  }
}

TEST(AddressClassTest, Ipv6Table) {
  struct Case {
    const char* address;
    bool is_public;
  };
  const Case cases[] = {
      {"::", false}, {"::1", false}, {"::2", true} /* the compatible form of 0.0.0.2 */,
      // mapped IPv4 follows the IPv4 rule
      {"::ffff:127.0.0.1", false}, {"::ffff:10.1.2.3", false}, {"::ffff:8.8.8.8", true},
      {"::ffff:7f00:1", false}, {"::ffff:0:0", false},
      // compatible IPv4 form
      {"::127.0.0.1", false}, {"::8.8.8.8", true}, {"::192.168.0.1", false},
      // IPv4 inside NAT64, 6to4 and Teredo addresses follows the IPv4 rule
      {"64:ff9b::127.0.0.1", false}, {"64:ff9b::10.0.0.1", false}, {"64:ff9b::8.8.8.8", true},
      {"64:ff9b:1::8.8.8.8", false}, {"64:ff9b:2::1", true},
      {"2002:7f00:1::", false}, {"2002:c0a8:101::1", false}, {"2002:808:808::1", true},
      {"2001:0:4136:e378:8000:63bf:f5ff:fffe", false} /* client 10.0.0.1 */,
      {"2001:0:a00:1:8000:63bf:f7f7:f7f7", false} /* server 10.0.0.1 */,
      {"2001:0:4136:e378:8000:63bf:f7f7:f7f7", true} /* server 65.54.227.120, client 8.8.8.8 */,
      // multicast, unique local, link-local
      {"ff02::1", false}, {"ff00::", false}, {"fd00::1", false}, {"fc00::1", false}, {"fe80::1", false},
      {"febf::1", false}, {"fbff::1", true},
      // everything else is public, site-local and documentation included
      {"fec0::1", true}, {"2001:db8::1", true}, {"2400::1", true}, {"2606:4700:4700::1111", true},
      {"1:2:3:4:5:6:7:8", true},
  };
  for (const auto& c : cases) {
    const IpAddress a = ip(c.address);
    ASSERT_FALSE(a.is_v4()) << c.address;
    EXPECT_EQ(is_public_ipv6(a.v6), c.is_public) << c.address;
  }
}

TEST(AddressClassTest, LoopbackTable) {
  for (const char* a : {"127.0.0.1", "127.9.9.9", "::1", "::ffff:127.0.0.1"}) EXPECT_TRUE(is_loopback_ip(ip(a))) << a;
  for (const char* a : {"0.0.0.0", "10.0.0.1", "::", "::2", "8.8.8.8", "fe80::1", "::127.0.0.1"})
    EXPECT_FALSE(is_loopback_ip(ip(a))) << a;
}

TEST(AddressTextTest, ParsesStrictLiteralsAndPrintsThemBack) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: rejected
  };
  const Case cases[] = {
      {"10.0.0.1", "10.0.0.1"}, {"255.255.255.255", "255.255.255.255"},
      {"::1", "0:0:0:0:0:0:0:1"}, {"::", "0:0:0:0:0:0:0:0"}, {"1::", "1:0:0:0:0:0:0:0"},
      {"2001:DB8::a:b", "2001:db8:0:0:0:0:a:b"}, {"::ffff:1.2.3.4", "0:0:0:0:0:ffff:102:304"},
      {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
      // loose forms and malformed text are not literals
      {"127.1", nullptr}, {"0177.0.0.1", nullptr}, {"256.0.0.1", nullptr}, {"1.2.3.4.", nullptr},
      {"1.2.3", nullptr}, {"", nullptr}, {":::", nullptr}, {"1::2::3", nullptr}, {"12345::", nullptr},
      {"1:2:3:4:5:6:7:8:9", nullptr}, {"1:2:3:4:5:6:7", nullptr}, {":1::", nullptr}, {"1:", nullptr},
      {"::1.2.3.4.5", nullptr}, {"example.com", nullptr},
  };
  for (const auto& c : cases) {
    auto a = parse_ip_literal(c.in);
    if (!c.out) {
      EXPECT_FALSE(a.has_value()) << c.in;
    } else {
      ASSERT_TRUE(a.has_value()) << c.in;
      EXPECT_EQ(a->to_string(), c.out) << c.in;
      // The printed form must itself be a literal for an equal address; a rejected one would give
      // an empty optional, which differs from a.
      EXPECT_EQ(parse_ip_literal(a->to_string()), a) << c.in;
    }
  }
}

}  // namespace
}  // namespace calyvane::http
