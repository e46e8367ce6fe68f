#include <gtest/gtest.h>

#include "commands/catalog_files.hpp"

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

TEST(SanitizeFilenameTest, MultiByteTextStaysWholeAndWithinTheByteCap) {
  // 60 four-byte characters: 50 are kept, 200 bytes, never a split character.
  std::string emoji;
  for (int i = 0; i < 60; ++i) emoji += "\xF0\x9F\x8E\xA5";
  const auto out = sanitize_filename(emoji);
  EXPECT_EQ(out.size(), 200u);
  EXPECT_EQ(out, emoji.substr(0, 200));
  EXPECT_LE(sanitize_filename("con." + emoji).size(), kFileNameMaxBytes);
}

}  // namespace
}  // namespace calyvane::commands
