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
      {"cookies=abc; user=bob", "cookies=[scrubbed]"},
      {"Authorization: Basic dXNlcjpwYXNz\r\nHost: x", "Authorization: [scrubbed]\r\nHost: x"},
      {R"("authorization": "Token abc def", "x": 1)", R"("authorization": "[scrubbed]", "x": 1)"},
      {"GET https://user:pass@example.org/a?b=1", "GET https://[scrubbed]@example.org/a?b=1"},
      {"proxy socks5://tok3n@10.0.0.1:1080 ok", "proxy socks5://[scrubbed]@10.0.0.1:1080 ok"},
      {"mail me@example.org, see https://example.org/@user", "mail me@example.org, see https://example.org/@user"},
      // the second and later cookies of a list
      {"cookie=sid=abc; pref=dark; theme=x next=1", "cookie=[scrubbed] next=1"},
      {R"({"cookies": "sid=abc; pref=dark", "x": 1})", R"({"cookies": "[scrubbed]", "x": 1})"},
      // a password holding "@" in a URL's user-info
      {"GET https://bob:p@ss@example.org/a", "GET https://[scrubbed]@example.org/a"},
      // a bearer token without an Authorization name
      {"sending Bearer eyJhbGci.x.y to api", "sending Bearer [scrubbed] to api"},
      // names with a prefix before the secret word
      {"youtube_api_key=AIzaSy1 client_secret=cs1 db_password=pw1 AUTH_TOKEN=t1 sessionid=s1",
       "youtube_api_key=[scrubbed] client_secret=[scrubbed] db_password=[scrubbed] AUTH_TOKEN=[scrubbed] "
       "sessionid=[scrubbed]"},
      // a password written with blanks, and blanks inside it
      {"password = correct horse battery\nnext", "password = [scrubbed]\nnext"},
      // log fields whose name says secret, as the daily file writes them
      {R"(x | {"youtube_api_key":"AIza Sy","theme":"dark"})", R"(x | {"youtube_api_key":"[scrubbed]","theme":"dark"})"},
      // query parameters
      {"GET /v?id=1&auth=a1&sig=s1&x=2", "GET /v?id=1&auth=[scrubbed]&sig=[scrubbed]&x=2"},
      // proxy credentials without a scheme
      {"proxy=alice:s3cret@10.0.0.1:8080 ok", "proxy=[scrubbed]@10.0.0.1:8080 ok"},
      {R"("proxy": "alice:s3:cret@proxy.example.org:3128")", R"("proxy": "[scrubbed]@proxy.example.org:3128")"},
  };
  for (const auto& c : cases) EXPECT_EQ(scrub_text(c.in), c.out) << c.in;
}

TEST(ScrubLogTextTest, FieldsOfDailyFileLinesAreScrubbedByName) {
  const std::string log =
      "[2026-12-13T10:00:00+00:00] [info] [YOUTUBE] request | {\"cookie_jar\":\"/home/u/c.txt\",\"sid\":\"abc\","
      "\"video\":\"v1\"}\n"
      "[2026-12-13T10:00:01+00:00] [info] [STARTUP] plain line\n";
  EXPECT_EQ(scrub_log_text(log),
            "[2026-12-13T10:00:00+00:00] [info] [YOUTUBE] request | {\"cookie_jar\":\"[scrubbed]\",\"sid\":\"[scrubbed]\","
            "\"video\":\"v1\"}\n"
            "[2026-12-13T10:00:01+00:00] [info] [STARTUP] plain line\n");
}

TEST(ScrubJsonSecretsTest, ByMemberNameAtEveryDepth) {
  auto settings = nlohmann::json::parse(R"({
    "youtubeApiKey": "AIza", "keyboard": 3, "auth": {"user": "u", "pass": "p"},
    "theme": "dark", "tokens": ["a"], "PASSWD": null,
    "nested": [{"Cookie": "x=1"}, {"plain": "keep", "monkey": 1}],
    "session": {"cleanShutdown": true}, "proxy": {"session_id": "s", "sig": "g", "inside": 1}
  })");
  scrub_json_secrets(settings);
  EXPECT_EQ(settings, nlohmann::json::parse(R"({
    "youtubeApiKey": "[scrubbed]", "keyboard": "[scrubbed]", "auth": "[scrubbed]",
    "theme": "dark", "tokens": "[scrubbed]", "PASSWD": "[scrubbed]",
    "nested": [{"Cookie": "[scrubbed]"}, {"plain": "keep", "monkey": "[scrubbed]"}],
    "session": {"cleanShutdown": true}, "proxy": {"session_id": "[scrubbed]", "sig": "[scrubbed]", "inside": 1}
  })"));
}

}  // namespace
}  // namespace calyvane
