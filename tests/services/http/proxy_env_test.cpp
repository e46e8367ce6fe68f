/*
 * Checks which proxy, if any, the environment prescribes for a URL. Each row sets the variables
 * through scoped objects, parses the URL and compares the answer, where an empty optional means a
 * direct connection.
 */
#include <gtest/gtest.h>

#include "services/http/proxy_env.hpp"
#include "support/scoped_env.hpp"

namespace calyvane::http {
namespace {

using calyvane::testing::ScopedEnv;

TEST(ProxyFromEnvironmentTest, Table) {
  struct Case {
    const char* url;
    const char* http_proxy;
    const char* HTTP_PROXY;
    const char* https_proxy;
    const char* all_proxy;
    const char* no_proxy;
    const char* expected;  // nullptr: direct
  };
  // Upper-case HTTP_PROXY is ignored, http_proxy doesn't serve https URLs, and all_proxy steps in
  // when https_proxy is unset. A no_proxy entry matches at label borders only: ".a.example" covers
  // x.a.example, but "a.example" doesn't cover xa.example.
  const Case cases[] = {
      {"http://a.example/", "http://p:1", nullptr, nullptr, nullptr, nullptr, "http://p:1"},
      {"http://a.example/", nullptr, "http://upper:1", nullptr, nullptr, nullptr, nullptr},
      {"https://a.example/", "http://p:1", nullptr, nullptr, nullptr, nullptr, nullptr},
      {"https://a.example/", nullptr, nullptr, "http://s:2", nullptr, nullptr, "http://s:2"},
      {"https://a.example/", nullptr, nullptr, nullptr, "socks5h://all:3", nullptr, "socks5h://all:3"},
      {"http://a.example/", "http://p:1", nullptr, nullptr, nullptr, "*", nullptr},
      {"http://a.example/", "http://p:1", nullptr, nullptr, nullptr, "b.example, a.example", nullptr},
      {"http://x.a.example/", "http://p:1", nullptr, nullptr, nullptr, ".a.example", nullptr},
      {"http://xa.example/", "http://p:1", nullptr, nullptr, nullptr, "a.example", "http://p:1"},
      {"http://8.8.8.8/", "http://p:1", nullptr, nullptr, nullptr, "8.8.8.8", nullptr},
      {"http://[2001:db8::1]/", "http://p:1", nullptr, nullptr, nullptr, "[2001:db8::1]", nullptr},
  };
  for (const auto& c : cases) {
    auto opt = [](const char* v) { return v ? std::optional<std::string>(v) : std::nullopt; };
    // All eight variables are named for each row, the unused ones with nullopt, so settings of the
    // machine running the tests can't decide a result.
    ScopedEnv e1("http_proxy", opt(c.http_proxy)), e2("HTTP_PROXY", opt(c.HTTP_PROXY)),
        e3("https_proxy", opt(c.https_proxy)), e4("HTTPS_PROXY", std::nullopt), e5("all_proxy", opt(c.all_proxy)),
        e6("ALL_PROXY", std::nullopt), e7("no_proxy", opt(c.no_proxy)), e8("NO_PROXY", std::nullopt);
    auto url = parse_url(c.url);
    ASSERT_TRUE(url.has_value()) << c.url;
    EXPECT_EQ(proxy_from_environment(*url), opt(c.expected)) << c.url << " no_proxy=" << (c.no_proxy ? c.no_proxy : "");
  }
}

}  // namespace
}  // namespace calyvane::http
