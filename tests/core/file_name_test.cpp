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
      {"..", "_.."},
      {".", "_."},
      {std::string(60, 'x'), std::string(50, 'x')},
      {std::string(60, 'x').insert(0, "\xd1\x8f"), "\xd1\x8f" + std::string(49, 'x')},  // characters, not bytes
      {"\xff", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_filename(c.in), c.out) << ::testing::PrintToString(c.in);
  // The longest possible result stays far below the 255-byte component limit.
  EXPECT_LE(sanitize_filename(std::string(100, '\xf0')).size(), 200u);
}

}  // namespace
}  // namespace calyvane
