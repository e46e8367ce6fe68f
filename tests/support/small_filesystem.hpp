#pragma once
// A small file system of its own (a tmpfs of a given size mounted over a
// fresh temporary folder), for tests of what happens when the disk is full.
// Mounting needs the right to (root with CAP_SYS_ADMIN, as on the CI
// machines); without it the value holds nothing and says why, and the test
// skips with that reason.
#include <cstddef>
#include <filesystem>
#include <string>

#include "support/temp_dir.hpp"

namespace calyvane::testing {

class SmallFilesystem {
 public:
  explicit SmallFilesystem(std::size_t bytes);
  ~SmallFilesystem();
  SmallFilesystem(const SmallFilesystem&) = delete;
  SmallFilesystem& operator=(const SmallFilesystem&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why_not() const { return why_not_; }
  const std::filesystem::path& path() const { return dir_.path(); }
  std::filesystem::path operator/(std::string_view name) const { return dir_ / name; }

  // Writes a filler file until the file system is full; answers the bytes written.
  std::size_t fill(const std::filesystem::path& filler) const;

 private:
  TempDir dir_;
  bool mounted_ = false;
  std::string why_not_;
};

}  // namespace calyvane::testing

// Skips the running test when no small file system could be mounted.
#define CALYVANE_SKIP_WITHOUT_SMALL_FILESYSTEM(fs_) \
  if (!(fs_).mounted()) GTEST_SKIP() << "no small file system: " << (fs_).why_not()
