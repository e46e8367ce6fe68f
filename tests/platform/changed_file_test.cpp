// The reader behind the host watchdog's look at the settings file: an
// unchanged file is not read again, and every kind of change is seen at the
// next look, on real files.
#include "platform/changed_file.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/files.hpp"
#include "support/temp_dir.hpp"

namespace calyvane::platform {
namespace {

using namespace std::chrono_literals;

std::int64_t unix_ns(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}
// A look long after every write of the test: stamps have settled.
std::int64_t later() { return unix_ns(std::chrono::system_clock::now() + 1h); }

TEST(ChangedFileReader, ReadsAgainOnlyAfterAChange) {
  testing::TempDir dir;
  const auto file = dir / "calyvane-settings.json";
  ChangedFileReader reader;
  EXPECT_EQ(reader.read_if_changed(file, later()), std::nullopt) << "missing";

  ASSERT_TRUE(write_file_atomically(file, R"({"seed":"aaaa"})"));
  EXPECT_EQ(reader.read_if_changed(file, later()), R"({"seed":"aaaa"})");
  EXPECT_EQ(reader.read_if_changed(file, later()), std::nullopt) << "unchanged";

  // Replaced by a rename with the same size: another inode.
  ASSERT_TRUE(write_file_atomically(file, R"({"seed":"bbbb"})"));
  EXPECT_EQ(reader.read_if_changed(file, later()), R"({"seed":"bbbb"})");
  EXPECT_EQ(reader.read_if_changed(file, later()), std::nullopt);

  // Rewritten in place with the same size and its old modification time
  // put back: only the change time tells.
  const auto modified = std::filesystem::last_write_time(file);
  std::this_thread::sleep_for(20ms);  // past the file system's timestamp granularity
  std::ofstream(file, std::ios::binary | std::ios::trunc) << R"({"seed":"cccc"})";
  std::filesystem::last_write_time(file, modified);
  EXPECT_EQ(reader.read_if_changed(file, later()), R"({"seed":"cccc"})");

  std::filesystem::remove(file);
  EXPECT_EQ(reader.read_if_changed(file, later()), std::nullopt);
  ASSERT_TRUE(write_file_atomically(file, R"({"seed":"cccc"})"));
  EXPECT_EQ(reader.read_if_changed(file, later()), R"({"seed":"cccc"})") << "a file that comes back is read";

  // Another path is another file.
  const auto other = dir / "other.json";
  ASSERT_TRUE(write_file_atomically(other, "{}"));
  EXPECT_EQ(reader.read_if_changed(other, later()), "{}");
}

TEST(ChangedFileReader, AStampYoungerThanTheSettleTimeIsNotTrusted) {
  testing::TempDir dir;
  const auto file = dir / "calyvane-settings.json";
  ASSERT_TRUE(write_file_atomically(file, "{}"));
  ChangedFileReader reader;
  const auto now = unix_ns(std::chrono::system_clock::now());
  EXPECT_EQ(reader.read_if_changed(file, now), "{}");
  EXPECT_EQ(reader.read_if_changed(file, now), "{}") << "a write within the same tick could hide behind it";
  EXPECT_EQ(reader.read_if_changed(file, later()), "{}");
  EXPECT_EQ(reader.read_if_changed(file, later()), std::nullopt) << "settled now";
}

}  // namespace
}  // namespace calyvane::platform
