#include "core/json_escape.hpp"

#include <random>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace calyvane {
namespace {

TEST(JsonEscapeTest, EscapesEveryAwkwardPayload) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {R"(C:\Users\me\src\main.rs)", R"("C:\\Users\\me\\src\\main.rs")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"line1\nline2\r\n\ttab", R"("line1\nline2\r\n\ttab")"},
      {std::string("nul\0bell\x07\x1f", 10), R"("nul\u0000bell\u0007\u001f")"},
      {"\b\f", R"("\b\f")"},
      {"caf\xC3\xA9 \xF0\x9F\x9A\x80", "\"caf\xC3\xA9 \xF0\x9F\x9A\x80\""},
      {"bad \xFF byte", "\"bad \xEF\xBF\xBD byte\""},
      {"cut \xE2\x82", "\"cut \xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"overlong \xC0\xAF", "\"overlong \xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"surrogate \xED\xA0\x80", "\"surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) EXPECT_EQ(json_string(c.in), c.out) << c.in;
}

TEST(JsonEscapeTest, RandomBytesAlwaysGiveValidJsonThatRoundTrips) {
  std::mt19937 rng(42);
  for (int round = 0; round < 2000; ++round) {
    std::string bytes(rng() % 40, '\0');
    for (char& b : bytes) b = static_cast<char>(rng() % 256);
    const std::string literal = json_string(bytes);
    nlohmann::json parsed;
    ASSERT_NO_THROW(parsed = nlohmann::json::parse(literal)) << literal;
    EXPECT_EQ(parsed.get<std::string>(), utf8_sanitize(bytes));
    EXPECT_TRUE(utf8_valid(utf8_sanitize(bytes)));
    if (utf8_valid(bytes)) {
      EXPECT_EQ(parsed.get<std::string>(), bytes);
    }
  }
}

}  // namespace
}  // namespace calyvane
