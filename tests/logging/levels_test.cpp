/*
 * Pins how a level name is read from loose text, how it falls back to info, and the filter text
 * built from it. The fallback test swaps its own layer into the process-wide log to catch the
 * warning.
 */
#include "logging/levels.hpp"

#include <gtest/gtest.h>

#include "logging/log.hpp"

namespace calyvane {
namespace {

TEST(LogLevelsTest, ParseRankAndResolve) {
  struct Case {
    const char* text;
    std::optional<std::string> parsed;
    int rank;
  };
  // Trace and debug share rank 0, and unknown text takes rank 1 like info. Trimming covers U+00A0
  // and U+3000 too; that literal is split because the e of error would otherwise be read as part
  // of the hex escape.
  const Case cases[] = {
      {"trace", "trace", 0},        {"DEBUG", "debug", 0},   {" Info ", "info", 1},
      {"warning", "warn", 2},       {"\tWARN\n", "warn", 2}, {"error", "error", 3},
      {"fatal", std::nullopt, 1},   {"", std::nullopt, 1},   {"\xC2\xA0" "error" "\xE3\x80\x80", "error", 3},
      {"inf", std::nullopt, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_log_level(c.text), c.parsed) << c.text;
    EXPECT_EQ(log_level_rank(c.text), c.rank) << c.text;
    EXPECT_EQ(resolve_log_level(c.text), c.parsed.value_or("info")) << c.text;
  }
}

struct Recorder : log::Layer {
  std::vector<std::string> lines;
  void on_event(const log::Event& e) override { lines.push_back(std::string(e.target) + ": " + e.message); }
};

TEST(LogLevelsTest, UnknownLevelWarnsAndFallsBackToInfo) {
  auto rec = std::make_shared<Recorder>();
  log::install_layer(rec);
  EXPECT_EQ(resolve_log_level("verbose"), "info");
  // Taken out before the ASSERT, which leaves the test at once on failure and would keep the
  // recorder installed.
  log::install_layer(nullptr);
  ASSERT_EQ(rec->lines.size(), 1u);
  EXPECT_EQ(rec->lines[0], "LOGS: Unknown log level 'verbose' \u2014 falling back to info");
}

TEST(LogLevelsTest, FilterTextHoldsLibraryTargetsAtWarn) {
  EXPECT_EQ(log_filter_text(" DEBUG "),
            "debug,calyvane=debug,calyvane_lib=debug,HTML_PARSER=warn,CSS_SELECTOR=warn,HTTP_CLIENT=warn");
  EXPECT_EQ(build_log_filter("nonsense").text(), log_filter_text("info"));
}

}  // namespace
}  // namespace calyvane
