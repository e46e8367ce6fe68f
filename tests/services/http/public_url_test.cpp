/*
 * Checks how URLs are parsed and which of them count as public. The judgement rests on the parsed
 * host, after numeric, percent-encoded and international spellings have been brought to one form,
 * and looks at the text alone without resolving names. Later tables pin that normal form, relative
 * references and origins, and the last test swaps the address policy.
 */
#include <gtest/gtest.h>

#include "services/http/public_url.hpp"

namespace calyvane::http {
namespace {

TEST(PublicUrlTest, Table) {
  struct Case {
    const char* url;
    bool is_public;
  };
  const Case cases[] = {
      // schemes
      {"https://example.com/", true}, {"http://example.com/a?b#c", true}, {"HTTPS://Example.COM/", true},
      {"ftp://example.com/", false}, {"ftp://8.8.8.8/", false}, {"file:///etc/passwd", false},
      {"javascript:alert(1)", false}, {"data:text/html,hi", false}, {"not a url", false}, {"", false},
      {"//example.com/", false},
      // name rules
      {"http://localhost/", false}, {"http://LocalHost/", false}, {"http://a.localhost/", false},
      {"http://printer.local/", false}, {"http://db.internal/", false}, {"http://metadata.google.internal/", false},
      {"http://intranet/", false}, {"http://localhost./", true} /* the resolver refuses it later */,
      {"http://example.com:8443/", true}, {"http://example.com:1/", true},
      // numeric IPv4 forms all mean 127.0.0.1
      {"http://127.0.0.1/", false}, {"http://127.1/", false}, {"http://2130706433/", false},
      {"http://0x7f.1/", false}, {"http://0x7F000001/", false}, {"http://0177.0.0.1/", false},
      {"http://127.0.0.1./", false}, {"http://127%2e0.0.1/", false}, {"http://017700000001/", false},
      {"http://0x7f.0.0.1/", false}, {"http://0x0a.1/", false} /* 10.0.0.1 */,
      {"http://134744072/", true} /* 8.8.8.8 */, {"http://8.8.8.8/", true}, {"http://0x08080808/", true},
      // invalid numeric hosts do not parse at all
      {"http://0x100000000/", false}, {"http://256.256.256.256/", false}, {"http://1.2.3.4.5/", false},
      {"http://09.1.1.1/", false},
      // IPv6 hosts
      {"http://[::1]/", false}, {"http://[::1]:8080/", false}, {"http://[::ffff:127.0.0.1]/", false},
      {"http://[::ffff:7f00:1]/", false}, {"http://[fe80::1%25eth0]/", false}, {"http://[fd12::1]/", false},
      {"http://[2606:4700:4700::1111]/", true}, {"http://[::ffff:8.8.8.8]/", true},
      // user-info never hides the host, and backslashes are slashes
      {"http://a.example\\@127.0.0.1/", true} /* host a.example, path /@127.0.0.1 */,
      {"http://user:pw@127.0.0.1/", false}, {"http://127.0.0.1@example.com/", true},
      {"http://example.com@127.0.0.1/", false}, {"http://user@[::1]/", false},
      {"http://example.com\\\\@localhost/", true} /* host example.com */,
      // pre-processing: blanks around, tabs and newlines inside
      {"  http://127.0.0.1/  ", false}, {"\thttp://loc\nalhost/", false}, {"http://exa\tmple.com/", true},
      {"http://example.com/a b", true},
      // international names are mapped to lower-case ASCII first
      {"http://bücher.de/", true}, {"http://BÜCHER.DE/", true}, {"http://ＬＯＣＡＬＨＯＳＴ/", false},
      {"http://xn--bcher-kva.de/", true}, {"http://ⅰⅹ/", false} /* one label */,
      // percent-encoded hosts are decoded before the rules apply
      {"http://%6c%6fcalhost/", false}, {"http://%EF%BC%AC%EF%BC%AFcalhost/", false}, {"http://１２７.０.０.１/", false},
      {"http://[64:ff9b::7f00:1]/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_public_http_url(c.url), c.is_public) << c.url;
}

TEST(ParsedUrlTest, NormalisesTheHostTheRequestWillUse) {
  struct Case {
    const char* in;
    const char* host;
    const char* text;
  };
  const Case cases[] = {
      {"http://2130706433/x", "127.0.0.1", "http://127.0.0.1/x"},
      {"http://0x7f.1:81/", "127.0.0.1", "http://127.0.0.1:81/"},
      {"http://127.0.0.1./", "127.0.0.1", "http://127.0.0.1/"},
      {"http://a.example\\@127.0.0.1/", "a.example", "http://a.example/@127.0.0.1/"},
      {"HTTP://BÜCHER.de/Ä", "xn--bcher-kva.de", "http://xn--bcher-kva.de/%C3%84"},
      {"https://Example.COM", "example.com", "https://example.com/"},
      {"http://[::FFFF:127.0.0.1]/", "::ffff:127.0.0.1", nullptr},
  };
  for (const auto& c : cases) {
    auto u = parse_url(c.in);
    ASSERT_TRUE(u.has_value()) << c.in << ": " << u.error();
    EXPECT_EQ(u->host(), c.host) << c.in;
    if (c.text) {
      EXPECT_EQ(u->text(), c.text) << c.in;
    }
  }
}

TEST(ParsedUrlTest, ResolvesRelativeReferencesWithTheSameRules) {
  auto base = parse_url("https://a.example/dir/page?q=1");
  ASSERT_TRUE(base.has_value());
  struct Case {
    const char* ref;
    const char* text;
  };
  // "other" replaces the last segment and drops the query, while "?p=2" keeps the path.
  // Backslashes count as slashes here as well, so the fifth row is a reference with its own host:
  // it takes https from the base and its number becomes 127.0.0.1. Resolving doesn't judge the
  // target; that takes a separate call to is_public_http_url.
  const Case cases[] = {
      {"other", "https://a.example/dir/other"},
      {"/root", "https://a.example/root"},
      {"?p=2", "https://a.example/dir/page?p=2"},
      {"//b.example/x", "https://b.example/x"},
      {"\\\\2130706433\\x", "https://127.0.0.1/x"},
      {"http://0x7f.1/", "http://127.0.0.1/"},
  };
  for (const auto& c : cases) {
    auto u = resolve_reference(*base, c.ref);
    ASSERT_TRUE(u.has_value()) << c.ref;
    EXPECT_EQ(u->text(), c.text) << c.ref;
  }
  // The origin spells out the port even when it is the scheme's default, and puts the brackets
  // back around an IPv6 host.
  EXPECT_EQ(parse_url("https://a.example/").value().origin(), "https://a.example:443");
  EXPECT_EQ(parse_url("http://[::1]:8080/").value().origin(), "http://[::1]:8080");
}

TEST(PublicUrlTest, PolicyDecidesAddressHostsOnly) {
  auto loopback = parse_url("http://127.0.0.1:9/");
  auto name = parse_url("http://localhost:9/");
  // Both results are dereferenced below, so the test must end here if either failed to parse.
  ASSERT_TRUE(loopback && name);
  EXPECT_TRUE(is_public_http_url(*loopback, loopback_only_policy()));
  EXPECT_FALSE(is_public_http_url(*loopback, public_address_policy()));
  EXPECT_FALSE(is_public_http_url(*name, loopback_only_policy()));
}

}  // namespace
}  // namespace calyvane::http
