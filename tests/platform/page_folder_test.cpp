// A page's files come only from its own folder.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/page_folder.hpp"
#include "wallpaper/host/host_fakes.hpp"

namespace calyvane::platform {
namespace {

namespace fs = std::filesystem;

TEST(PageFolderTest, OnlyRegularFilesInsideTheFolder) {
  wallpaper::host_testing::TempDir dir("pages");
  const fs::path pages = dir.path / "dist";
  fs::create_directories(pages / "assets");
  std::ofstream(pages / "wallpaper.html") << "page";
  std::ofstream(pages / "assets" / "a.js") << "js";
  std::ofstream(dir.path / "secret.txt") << "secret";
  // The link itself sits inside the folder while its target does not, so comparing path text alone
  // would let it through.
  fs::create_symlink(dir.path / "secret.txt", pages / "escape.txt");
  fs::create_symlink(pages / "assets" / "a.js", pages / "inside.js");
  // Here the link is a folder in the middle of the path: "/up/secret.txt" has no dot-dot and ends
  // in a regular file, yet resolves outside.
  fs::create_symlink(dir.path, pages / "up");

  EXPECT_EQ(page_folder_file(pages, "/wallpaper.html"), fs::canonical(pages / "wallpaper.html"));
  EXPECT_EQ(page_folder_file(pages, "/assets/a.js"), fs::canonical(pages / "assets" / "a.js"));
  EXPECT_EQ(page_folder_file(pages, "/inside.js"), fs::canonical(pages / "assets" / "a.js"));
  // The last entry would resolve to a file inside the folder and is still refused, so dot segments
  // fail whatever they lead to.
  for (std::string_view refused : {"/../secret.txt", "/assets/../../secret.txt", "/escape.txt", "/up/secret.txt",
                                   "/assets", "/", "", "/missing.html", "/assets/./../wallpaper.html"}) {
    EXPECT_FALSE(page_folder_file(pages, refused)) << refused;
  }
  EXPECT_FALSE(page_folder_file(dir.path / "nowhere", "/wallpaper.html"));
}

}  // namespace
}  // namespace calyvane::platform
