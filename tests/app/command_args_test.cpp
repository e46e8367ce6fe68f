// Argument reading: every kind against every JSON type, and the shell's
// texts for a missing key and a value of the wrong kind.
#include "app/command_args.hpp"

#include <gtest/gtest.h>

namespace calyvane::app {
namespace {

using nlohmann::json;

// One row of the table below. Only success or failure of the read is judged here; what a value is
// converted to is checked further down.
struct KindCase {
  ArgKind kind;
  json value;  // a discarded value stands for "key left out"
  bool accepted;
};

// Used for failure messages only. A discarded value is not JSON, so it gets a word of its own
// instead of a dump.
std::string show(const json& v) { return v.is_discarded() ? "<absent>" : v.dump(); }

// Each row is read alone through a spec with a single key, so a failure points to one kind and one
// value.
TEST(CommandArgs, EachKindAcceptsExactlyItsJsonTypes) {
  const json absent = json(json::value_t::discarded);
  // This is 2^64 - 1, the largest unsigned 64-bit number. One more no longer fits an integer, so
  // the parser falls back to a double, and U64 must refuse it.
  const json two64 = json::parse("18446744073709551615");
  const json over64 = json::parse("18446744073709551616");  // parses as a float
  // The JSON type decides, not the numeric value: 50.0 is refused for U8 although it is whole.
  // Range counts as well, so OptU32 takes 4294967295 and refuses 4294967296. Null and a left-out
  // key differ for Json, which takes the first and refuses the second. The smallest 64-bit integer
  // is written as a subtraction because its digits without the sign do not fit a long long.
  const std::vector<KindCase> cases = {
      {ArgKind::Text, "x", true},         {ArgKind::Text, "", true},
      {ArgKind::Text, 5, false},          {ArgKind::Text, nullptr, false},
      {ArgKind::Text, absent, false},     {ArgKind::Text, json::array(), false},
      {ArgKind::OptText, "x", true},      {ArgKind::OptText, nullptr, true},
      {ArgKind::OptText, absent, true},   {ArgKind::OptText, 1, false},
      {ArgKind::Bool, true, true},        {ArgKind::Bool, false, true},
      {ArgKind::Bool, 1, false},          {ArgKind::Bool, "true", false},
      {ArgKind::Bool, nullptr, false},    {ArgKind::OptBool, nullptr, true},
      {ArgKind::OptBool, absent, true},   {ArgKind::OptBool, 0, false},
      {ArgKind::U8, 0, true},             {ArgKind::U8, 255, true},
      {ArgKind::U8, 256, false},          {ArgKind::U8, 300, false},
      {ArgKind::U8, -1, false},           {ArgKind::U8, 50.5, false},
      {ArgKind::U8, 50.0, false},         {ArgKind::U8, "50", false},
      {ArgKind::U8, nullptr, false},      {ArgKind::OptU8, nullptr, true},
      {ArgKind::OptU8, 24, true},         {ArgKind::OptU8, 24.5, false},
      {ArgKind::OptU32, 4294967295u, true}, {ArgKind::OptU32, 4294967296u, false},
      {ArgKind::OptU32, "2", false},      {ArgKind::OptU32, absent, true},
      {ArgKind::U64, two64, true},        {ArgKind::U64, over64, false},
      {ArgKind::U64, -5, false},          {ArgKind::U64, 1.5, false},
      {ArgKind::OptI64, -9223372036854775807LL - 1, true},
      {ArgKind::OptI64, 9223372036854775807LL, true},
      {ArgKind::OptI64, 9223372036854775808ULL, false},
      {ArgKind::OptI64, 1.0, false},      {ArgKind::OptI64, nullptr, true},
      {ArgKind::Number, 1, true},         {ArgKind::Number, -2.5, true},
      {ArgKind::Number, "1", false},      {ArgKind::Number, nullptr, false},
      {ArgKind::Json, nullptr, true},     {ArgKind::Json, json::object(), true},
      {ArgKind::Json, absent, false},
  };
  for (const auto& c : cases) {
    const ArgSpec spec{"k", c.kind};
    // It has to start as an object. A default json is null, and the rows with an absent key would
    // then test arguments that are no object instead of a missing key.
    json args = json::object();
    if (!c.value.is_discarded()) args["k"] = c.value;
    auto r = read_command_args("cmd", std::span(&spec, 1), args);
    // The error text is read only when the read failed, since a successful result holds none.
    EXPECT_EQ(r.has_value(), c.accepted) << arg_kind_name(c.kind) << " with " << show(c.value)
                                         << (r ? "" : ": " + r.error());
  }
}

TEST(CommandArgs, ErrorsUseTheShellsWordsAndNameKeyAndCommand) {
  // Json accepts null but is still required, so leaving out "value" is an error. "key" is present,
  // which shows that the message names the key that is missing and not simply the first one.
  const ArgSpec specs[] = {{"key", ArgKind::Text}, {"value", ArgKind::Json}};
  auto missing = read_command_args("set_setting", specs, json{{"key", "theme"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "command set_setting missing required key value");

  const ArgSpec volume{"volume", ArgKind::U8};
  auto fraction = read_command_args("mpv_set_volume", std::span(&volume, 1), json{{"volume", 50.5}});
  ASSERT_FALSE(fraction);
  EXPECT_EQ(fraction.error(),
            "invalid args `volume` for command `mpv_set_volume`: invalid type: floating point `50.5`, expected u8");
  // 300 is an integer, so its type passes and only the range 0 to 255 fails. That is why the text
  // says "invalid value" here and "invalid type" for 50.5.
  auto big = read_command_args("mpv_set_volume", std::span(&volume, 1), json{{"volume", 300}});
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), "invalid args `volume` for command `mpv_set_volume`: invalid value: integer `300`, expected u8");
}

TEST(CommandArgs, ConvertedValuesAndAbsentOptionalsAreReadable) {
  // Covers both ways an optional can be empty: workerHwnd and fps are left out, quality is null.
  // The integer 3 must come back as the double 3.0, and "extra", which no spec names, must not
  // make the read fail.
  const ArgSpec specs[] = {{"videoPath", ArgKind::Text}, {"workerHwnd", ArgKind::OptI64},
                           {"quality", ArgKind::OptText}, {"seconds", ArgKind::Number},
                           {"fps", ArgKind::OptU8}};
  auto r = read_command_args("mpv_launch", specs,
                             json{{"videoPath", "/v.mp4"}, {"quality", nullptr}, {"seconds", 3}, {"extra", 1}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->text("videoPath"), "/v.mp4");
  EXPECT_EQ(r->opt_i64("workerHwnd"), std::nullopt);
  EXPECT_EQ(r->opt_text("quality"), std::nullopt);
  EXPECT_DOUBLE_EQ(r->number("seconds"), 3.0);
  EXPECT_EQ(r->opt_u8("fps"), std::nullopt);
}

TEST(CommandArgs, ArgumentsThatAreNotAnObjectHaveNoKeys) {
  const ArgSpec spec{"key", ArgKind::Text};
  // The array holds the text "theme" but no keys, so the answer is the same as for an object
  // without the key. In the expected text the second "key" is the argument's name.
  auto r = read_command_args("get_setting", std::span(&spec, 1), json::array({"theme"}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "command get_setting missing required key key");
}

}  // namespace
}  // namespace calyvane::app
