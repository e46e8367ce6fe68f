#include "commands/diagnostics_scrub.hpp"

#include <gtest/gtest.h>

namespace calyvane {
namespace {

TEST(ScrubTextTest, Table) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      // the pattern's own rules
      {"token=abc123; path=/x", "token=[scrubbed]; path=/x"},
      {"Authorization: Bearer eyJhbGci.x.y", "Authorization: [scrubbed]"},
      {"password = 'hunter2' next", "password = '[scrubbed]' next"},
      {R"({"api_key": "AIzaSy123", "theme": "dark"})", R"({"api_key": "[scrubbed]", "theme": "dark"})"},
      {"monkey=banana tokens=1", "monkey=banana tokens=1"},
      {"APIKEY:xyz&x=1", "APIKEY:[scrubbed]&x=1"},
      {"refresh-token=r1,access_token=a1", "refresh-token=[scrubbed],access_token=[scrubbed]"},
      {"no secrets here", "no secrets here"},
      {"secret=", "secret="},
      {"credentials: c1 credential=c2", "credentials: [scrubbed] credential=[scrubbed]"},
      // leaks mended: every cookie value, the whole authorization value, URL user-info
      {"cookie: a=b; c=d", "cookie: [scrubbed]"},
      {"Set-Cookie: sid=abc; Path=/; HttpOnly\nnext line", "Set-Cookie: [scrubbed]\nnext line"},
      {"cookies=abc; user=bob", "cookies=[scrubbed]; user=bob"},
      {"Authorization: Basic dXNlcjpwYXNz\r\nHost: x", "Authorization: [scrubbed]\r\nHost: x"},
      {R"("authorization": "Token abc def", "x": 1)", R"("authorization": "[scrubbed]", "x": 1)"},
      {"GET https://user:pass@example.org/a?b=1", "GET https://[scrubbed]@example.org/a?b=1"},
      {"proxy socks5://tok3n@10.0.0.1:1080 ok", "proxy socks5://[scrubbed]@10.0.0.1:1080 ok"},
      {"mail me@example.org, see https://example.org/@user", "mail me@example.org, see https://example.org/@user"},
  };
  for (const auto& c : cases) EXPECT_EQ(scrub_text(c.in), c.out) << c.in;
}

TEST(ScrubJsonSecretsTest, ByMemberNameAtEveryDepth) {
  auto settings = nlohmann::json::parse(R"({
    "youtubeApiKey": "AIza", "keyboard": 3, "auth": {"user": "u", "pass": "p"},
    "theme": "dark", "tokens": ["a"], "PASSWD": null,
    "nested": [{"Cookie": "x=1"}, {"plain": "keep", "monkey": 1}]
  })");
  scrub_json_secrets(settings);
  EXPECT_EQ(settings, nlohmann::json::parse(R"({
    "youtubeApiKey": "[scrubbed]", "keyboard": "[scrubbed]", "auth": "[scrubbed]",
    "theme": "dark", "tokens": "[scrubbed]", "PASSWD": "[scrubbed]",
    "nested": [{"Cookie": "[scrubbed]"}, {"plain": "keep", "monkey": "[scrubbed]"}]
  })"));
}

}  // namespace
}  // namespace calyvane
