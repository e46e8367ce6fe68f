/*
 * Checks that strings of arbitrary bytes turn into valid JSON, through json_string for a single
 * literal and through dump_json for a whole value. Bytes that are not valid UTF-8 become U+FFFD,
 * and utf8::make_lossy is the yardstick for that repair, so the three have to agree on how many
 * replacements a bad sequence gets.
 */
#include "core/json_escape.hpp"
#include "core/json_text.hpp"
#include "core/utf8.hpp"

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
  // The NUL case passes its length, 10, because a plain literal would end at the NUL. Repair goes
  // byte by byte: the cut E2 82 gives two U+FFFD, the surrogate ED A0 80 gives three.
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
  // The fixed seed yields the same 2000 strings of 0 to 39 bytes on each run, so a failure can be
  // repeated.
  std::mt19937 rng(42);
  for (int round = 0; round < 2000; ++round) {
    std::string bytes(rng() % 40, '\0');
    for (char& b : bytes) b = static_cast<char>(rng() % 256);
    const std::string literal = json_string(bytes);
    nlohmann::json parsed;
    // Fatal, since the checks below read the parsed value.
    ASSERT_NO_THROW(parsed = nlohmann::json::parse(literal)) << literal;
    EXPECT_EQ(parsed.get<std::string>(), utf8::make_lossy(bytes));
    EXPECT_TRUE(utf8::is_valid(utf8::make_lossy(bytes)));
    if (utf8::is_valid(bytes)) {
      EXPECT_EQ(parsed.get<std::string>(), bytes);
    }
  }
}

// dump_json repairs bad bytes in values and keys, at any depth, the same way
// as the escaper: one U+FFFD per offending byte, a cut-short sequence too.
TEST(JsonEscapeTest, DumpJsonRepairsLikeTheEscaper) {
  const std::string cut = "cut \xE2\x82";
  const std::string fine = "caf\xC3\xA9";
  // The inner list starts with a plain string, so nlohmann makes it an array; a list made up of
  // key-value pairs becomes an object.
  nlohmann::json value = {{"name", cut}, {"list", {fine, {{"k\xFF", "v\xED\xA0\x80"}}}}, {"n", 3}};
  const auto parsed = nlohmann::json::parse(dump_json(value));
  EXPECT_EQ(parsed["name"], utf8::make_lossy(cut));
  EXPECT_EQ(parsed["name"], "cut \xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(parsed["list"][0], fine);
  EXPECT_EQ(parsed["list"][1]["k\xEF\xBF\xBD"], "v\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(parsed["n"], 3);
  // Valid input comes out exactly as the library writes it.
  const nlohmann::json clean = {{"a", fine}, {"b", {1, 2}}};
  EXPECT_EQ(dump_json(clean, 2), clean.dump(2));
}

}  // namespace
}  // namespace calyvane
