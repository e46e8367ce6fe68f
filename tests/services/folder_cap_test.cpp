/*
 * Tests pruning a folder to a byte cap: the oldest files go first until the rest fits, and the
 * result holds the number deleted and the bytes left. The tests build temporary folders with
 * chosen sizes and modification times, prune them, and compare the result with what remains on
 * disk. Some pass their own remove callback, to refuse a deletion or to record the order.
 */
#include <gtest/gtest.h>

#include <set>

#include "services/folder_cap.hpp"
#include "support/temp_dir.hpp"

namespace calyvane {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// Files named by their age: "a" is the oldest.
void make_file(const fs::path& dir, const std::string& name, size_t size, int age_rank) {
  testing::write_text(dir / name, std::string(size, 'x'));
  // The time is set by hand because files written in quick succession could share one. Rank 1
  // becomes 99 hours old and rank 4 becomes 96, so a higher rank is newer.
  fs::last_write_time(dir / name, fs::file_time_type::clock::now() - std::chrono::hours(100 - age_rank));
}

std::set<std::string> names(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

TEST(FolderCapTest, Table) {
  struct Case {
    const char* name;
    std::uint64_t cap;
    std::set<std::string> locked;
    PruneResult result;
    std::set<std::string> left;
  };
  // a:100 (oldest), b:200, c:300, d:400 (newest) = 1000 bytes.
  const Case cases[] = {
      {"exactly at the cap", 1000, {}, {0, 1000}, {"a", "b", "c", "d"}},
      {"above the cap", 999, {}, {1, 900}, {"b", "c", "d"}},
      {"oldest first until it fits", 500, {}, {3, 400}, {"d"}},
      {"cap of zero", 0, {}, {4, 0}, {}},
      {"cap of zero with a locked file", 0, {"b"}, {3, 200}, {"b"}},
      {"locked oldest file is skipped", 700, {"a"}, {2, 500}, {"a", "d"}},
  };
  // Worked rows: with a cap of 500 the total falls 1000, 900, 700, 400 and stops there. With a
  // locked and a cap of 700 it falls 1000, 800, 500, so two files go and a still counts.
  for (const auto& c : cases) {
    TempDir d;
    make_file(d.path(), "a", 100, 1);
    make_file(d.path(), "b", 200, 2);
    make_file(d.path(), "c", 300, 3);
    make_file(d.path(), "d", 400, 4);
    // A false return means the file is still there: its bytes stay in the total and pruning moves
    // on to the next oldest.
    auto remove = [&](const fs::path& p) { return !c.locked.contains(p.filename().string()) && remove_file(p); };
    EXPECT_EQ(prune_folder_to_cap(d.path(), c.cap, remove), c.result) << c.name;
    EXPECT_EQ(names(d.path()), c.left) << c.name;
  }
}

TEST(FolderCapTest, FoldersAndLinksAreNeitherCountedNorDeleted) {
  TempDir d, elsewhere;
  make_file(elsewhere.path(), "big", 5000, 1);
  make_file(d.path(), "f", 100, 5);
  fs::create_directory(d / "sub");
  make_file(d / "sub", "inner", 5000, 1);
  fs::create_symlink(elsewhere / "big", d / "link");
  // Only f counts, so 100 bytes fit a cap of 100 despite the two 5000-byte files reachable through
  // the link and the sub-folder.
  EXPECT_EQ(prune_folder_to_cap(d.path(), 100), (PruneResult{0, 100}));
  EXPECT_EQ(prune_folder_to_cap(d.path(), 0), (PruneResult{1, 0}));
  EXPECT_EQ(names(d.path()), (std::set<std::string>{"link", "sub"}));
  EXPECT_TRUE(fs::exists(elsewhere / "big"));
  EXPECT_TRUE(fs::exists(d / "sub" / "inner"));
}

TEST(FolderCapTest, MissingOrEmptyFolder) {
  TempDir d;
  EXPECT_EQ(prune_folder_to_cap(d / "missing", 0), (PruneResult{0, 0}));
  EXPECT_EQ(prune_folder_to_cap(d.path(), 0), (PruneResult{0, 0}));
}

TEST(FolderCapTest, EqualTimesKeepListingOrder) {
  TempDir d;
  const auto t = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (const char* n : {"p", "q", "r"}) {
    testing::write_text(d / n, std::string(10, 'x'));
    fs::last_write_time(d / n, t);
  }
  std::vector<std::string> listed, deleted;
  // Directory order is unspecified, so the expected order is read from the folder before pruning
  // instead of assuming p, q, r.
  for (const auto& e : fs::directory_iterator(d.path())) listed.push_back(e.path().filename().string());
  auto remove = [&](const fs::path& p) {
    deleted.push_back(p.filename().string());
    return remove_file(p);
  };
  EXPECT_EQ(prune_folder_to_cap(d.path(), 10, remove), (PruneResult{2, 10}));
  EXPECT_EQ(deleted, (std::vector<std::string>{listed[0], listed[1]}));
}

}  // namespace
}  // namespace calyvane
