#include "core/file_name.hpp"

#include <gtest/gtest.h>

namespace calyvane {
namespace {

TEST(SanitizeFilename, GivesOneSafeComponent) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"holiday", "holiday"},
      {"a/b\\c:d*e?f\"g<h>i|j", "a_b_c_d_e_f_g_h_i_j"},
      {"  spaced  ", "spaced"},
      {"", "untitled"},
      {"   ", "untitled"},
      {std::string("nu\0l", 4), "_nul"},  // NUL dropped, then a device name
      {"tab\there\x7f", "tab_here_"},
      {"con", "_con"},
      {"COM7.tar", "_COM7.tar"},
      {"COM0", "COM0"},
      {"console", "console"},
      {"..", "untitled"},  // folder names are never file names
      {".", "untitled"},
      {"...", "..."},
      {std::string(60, 'x'), std::string(50, 'x')},
      {std::string(60, 'x').insert(0, "\xd1\x8f"), "\xd1\x8f" + std::string(49, 'x')},  // characters, not bytes
      {"\xff", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_filename(c.in), c.out) << ::testing::PrintToString(c.in);
  // The longest possible result stays far below the 255-byte component limit.
  EXPECT_LE(sanitize_filename(std::string(100, '\xf0')).size(), kFileNamePartMaxBytes);
}

TEST(SanitizeFilename, CapsBytesAtCharacterBoundaries) {
  // 40 four-byte characters are within 50 characters but over 120 bytes:
  // the cut keeps whole characters only (29 of them, 116 bytes).
  std::string emoji;
  for (int i = 0; i < 40; ++i) emoji += "\xF0\x9F\x8E\xA5";
  EXPECT_EQ(sanitize_filename(emoji), emoji.substr(0, 116));
  // A device name gets its "_" within the cap too.
  EXPECT_LE(sanitize_filename("con." + emoji).size(), kFileNamePartMaxBytes);

  EXPECT_EQ(cut_at_char_boundary("a\xC3\xA9" "b", 2), "a");
  EXPECT_EQ(cut_at_char_boundary("a\xC3\xA9" "b", 3), "a\xC3\xA9");
  EXPECT_EQ(cut_at_char_boundary("abc", 9), "abc");
  // The whole name stays within 255 bytes with its tail kept whole.
  const std::string long_stem = emoji + emoji + emoji;
  const std::string fitted = fit_file_name(long_stem, ".webm.part");
  EXPECT_LE(fitted.size(), kFileNameMaxBytes);
  EXPECT_TRUE(fitted.ends_with(".webm.part"));
  EXPECT_EQ(fitted.size() - 10, 244u);  // 61 whole characters
  EXPECT_EQ(fit_file_name("short", ".mp4"), "short.mp4");
}

}  // namespace
}  // namespace calyvane
