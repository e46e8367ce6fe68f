/*
 * Pins the texts that application errors show, their JSON form, and how the try macro hands an
 * error on to the caller.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace calyvane {
namespace {

TEST(AppErrorTest, CodedTextForms) {
  struct Case {
    const char* code;
    std::string detail;
    const char* text;
  };
  // Just an empty detail drops the separator: a single blank is kept, giving two spaces after the
  // bracket.
  const Case cases[] = {
      {"E_X", "", "[E_X]"},
      {"E_X", "a b", "[E_X] a b"},
      {"E_X", " ", "[E_X]  "},
      {"E_STORE_PARSE", "scene: [x]: y", "[E_STORE_PARSE] scene: [x]: y"},
  };
  for (const auto& c : cases) {
    // The detail is passed once as a view and once as an owned string, and both have to give the
    // same text.
    EXPECT_EQ(AppError::coded(c.code, std::string_view(c.detail)).text(), c.text);
    EXPECT_EQ(AppError::coded(c.code, std::string(c.detail)).text(), c.text);
  }
}

TEST(AppErrorTest, SerialisesAsJsonStringOfItsText) {
  EXPECT_EQ(serialize_app_error(error_from_message("plain")).dump(), "\"plain\"");
  // The quotes and the backslash are escaped by the JSON dump; the error text itself holds them
  // plain.
  EXPECT_EQ(serialize_app_error(AppError::coded("E_Q", "say \"hi\" \\ there")).dump(),
            R"("[E_Q] say \"hi\" \\ there")");
  // The id "42" does not appear in what the user sees.
  EXPECT_EQ(serialize_app_error(AppError(SourceError::not_found("42"))).dump(), "\"Wallpaper not found\"");
}

TEST(AppErrorTest, SourceErrorsShowTheirUserMessage) {
  EXPECT_EQ(AppError(SourceError::rate_limited(30)).text(), "Too many requests - please wait 30 seconds");
  EXPECT_EQ(AppError(SourceError::all_selectors_failed("motionbgs")).text(),
            "Unable to fetch from motionbgs - source may have changed");
  EXPECT_EQ(AppError(SourceError::source_unavailable("X")).text(), "X is currently unavailable");
  EXPECT_EQ(AppError(SourceError::http("boom")).text(), "Network error: boom");
}

TEST(AppErrorTest, TryMacroPropagates) {
  auto inner = [](bool ok) -> Result<int> {
    if (!ok) return fail_coded("E_INNER", "no");
    return 7;
  };
  auto outer = [&](bool ok) -> Result<int> {
    // On success the macro declares `v` in this scope, so 7 becomes 8; on failure it returns from
    // `outer` with the inner error unchanged.
    CALYVANE_TRY(int v, inner(ok));
    return v + 1;
  };
  EXPECT_EQ(*outer(true), 8);
  EXPECT_EQ(outer(false).error().text(), "[E_INNER] no");
}

}  // namespace
}  // namespace calyvane
