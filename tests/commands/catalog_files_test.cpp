#include <gtest/gtest.h>

#include <fstream>

#include "commands/catalog_files.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace calyvane::commands {
namespace {

TEST(SanitizeFilenameTest, Table) {
  const std::string letters60(60, 'a');
  const std::string letters49(49, 'b');
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a/b:c", "a_b_c"},
      {letters60, std::string(50, 'a')},
      {letters49 + " x", letters49},  // the cut keeps the space, the trim drops it
      {"   ", "untitled"},
      {"", "untitled"},
      {"nul", "_nul"},
      {"com10", "com10"},
      {"aux.mp4", "_aux.mp4"},
      {"Lpt1", "_Lpt1"},
      {"CONSOLE", "CONSOLE"},
      {"a\tb", "a_b"},
      {"a\xC2\x85" "b", "a_b"},                 // U+0085
      {"\xC2\xA0title\xC2\xA0", "title"},       // U+00A0 trimmed at both ends
      {std::string("a\0b", 3), "ab"},           // NUL vanishes
      {".", "untitled"},
      {"..", "untitled"},
      {"../x", ".._x"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(sanitize_filename(in), want) << in;
  // NUL does not count toward the 50 characters.
  EXPECT_EQ(sanitize_filename(std::string(10, '\0') + letters60), std::string(50, 'a'));
}

TEST(PartSuffixTest, AddsAndStripsOnlyTheExactEnding) {
  EXPECT_EQ(with_part_suffix("/lib/x.mp4"), std::filesystem::path("/lib/x.mp4.part"));
  EXPECT_EQ(strip_part_suffix("/lib/x.mp4.part"), std::filesystem::path("/lib/x.mp4"));
  EXPECT_EQ(strip_part_suffix("/lib/x.mp4.PART"), std::filesystem::path("/lib/x.mp4.PART"));
  EXPECT_EQ(strip_part_suffix("/lib/x.mp4"), std::filesystem::path("/lib/x.mp4"));
  EXPECT_EQ(strip_part_suffix("Mr. Robot_42.mp4.part").stem(), std::filesystem::path("Mr. Robot_42"));
}

TEST(PartialFileGuardTest, DeletesOnlyWhileArmed) {
  testing::TempDir dir;
  const auto a = dir.path() / "a.part", b = dir.path() / "b.part", c = dir.path() / "c.part";
  for (const auto& p : {a, b, c}) std::ofstream(p) << "x";
  testing::LogCapture logs;
  {
    PartialFileGuard guard(a);
    guard.arm(b);  // a is only forgotten
  }
  EXPECT_TRUE(std::filesystem::exists(a));
  EXPECT_FALSE(std::filesystem::exists(b));
  {
    PartialFileGuard guard(c);
    guard.disarm();
  }
  EXPECT_TRUE(std::filesystem::exists(c));
  { PartialFileGuard guard(dir.path() / "missing.part"); }
  const auto warns = logs.messages(log::Level::Warn, "CATALOG");
  ASSERT_EQ(warns.size(), 2u);
  EXPECT_EQ(warns[0], "🧹 Removed partial download " + b.string());
  EXPECT_TRUE(warns[1].starts_with("Cleanup of partial download " + (dir.path() / "missing.part").string() + " failed: "));
}

}  // namespace
}  // namespace calyvane::commands
