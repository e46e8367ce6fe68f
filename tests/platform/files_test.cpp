// Whole-file reads of paths that come from settings or outside input: a
// FIFO, a device or a huge file answers at once instead of hanging the
// reader or filling its memory.
#include "platform/files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace calyvane::platform {
namespace {

TEST(ReadWholeFile, ReadsARegularFileWithinItsCap) {
  testing::TempDir dir;
  testing::write_text(dir / "a.json", R"({"theme":"dark"})");
  EXPECT_EQ(read_whole_file(dir / "a.json"), R"({"theme":"dark"})");
  EXPECT_EQ(read_whole_file(dir / "a.json", 16), R"({"theme":"dark"})") << "exactly the cap";
  testing::write_text(dir / "empty", "");
  EXPECT_EQ(read_whole_file(dir / "empty"), "");
}

TEST(ReadWholeFile, RefusesWhatIsNotARegularFileOrTooLargeWithoutWaiting) {
  testing::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  testing::write_text(dir / "big", std::string(17, 'x'));
  // A 2 GiB file that takes no space: refused from its size, never read.
  {
    const auto sparse = dir / "sparse";
    testing::write_text(sparse, "");
    std::filesystem::resize_file(sparse, std::uintmax_t{2} << 30);
  }
  const struct {
    std::filesystem::path path;
    std::size_t cap;
    std::errc error;
  } cases[] = {
      {dir / "fifo", kReadWholeFileCap, std::errc::invalid_argument},
      {"/dev/zero", kReadWholeFileCap, std::errc::invalid_argument},
      {dir.path(), kReadWholeFileCap, std::errc::is_a_directory},
      {dir / "big", 16, std::errc::file_too_large},
      {dir / "sparse", kReadWholeFileCap, std::errc::file_too_large},
      {dir / "missing", kReadWholeFileCap, std::errc::no_such_file_or_directory},
  };
  for (const auto& c : cases) {
    auto read = read_whole_file(c.path, c.cap);
    ASSERT_FALSE(read.has_value()) << c.path;
    EXPECT_EQ(read.error(), std::make_error_code(c.error)) << c.path;
  }
}

}  // namespace
}  // namespace calyvane::platform
