/*
 * Checks what decides whether a path may be used: its text form, its place inside the allowed
 * roots, and how the list of roots is put together. Containment is asked of a canonical path, so
 * links are resolved first. User roots outlast a call to set_user_video_roots, so the test that
 * sets them clears them at its end.
 */
#include <gtest/gtest.h>

#include "commands/local_videos/path_checks.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace calyvane::commands {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

TEST(RejectUnsafePath, RefusesNetworkAndVerbatimFormsAndControlCharacters) {
  struct Case {
    std::string text;
    bool refused;
  };
  // A tab passes, while newline, DEL, U+0085 (the bytes c2 85) and NUL are refused. The explicit
  // length 4 keeps the NUL inside the string instead of ending it there.
  const Case cases[] = {
      {"\\\\server\\share\\a.mp4", true}, {"//server/share/a.mp4", true}, {"\\\\?\\C:\\a.mp4", true},
      {"\\/mixed", false},                {"/home/u/a\tb.mp4", false},     {"/home/u/a\nb.mp4", true},
      {"/a\x7f.mp4", true},               {"/a\xc2\x85.mp4", true},        {"", false},
      {"/", false},                       {std::string("/a\0b", 4), true},
  };
  for (const auto& c : cases) {
    auto r = reject_unsafe_path(c.text);
    EXPECT_EQ(!r.has_value(), c.refused) << c.text;
    if (!r) {
      EXPECT_EQ(r.error().text(), "[E_PATH_FORBIDDEN]");
    }
  }
}

TEST(DisplayPath, DropsTheVerbatimPrefixOnlyBeforeADriveLetter) {
  EXPECT_EQ(display_path_text("\\\\?\\C:\\Videos\\a.mp4"), "C:\\Videos\\a.mp4");
  EXPECT_EQ(display_path_text("\\\\?\\UNC\\srv\\a.mp4"), "\\\\?\\UNC\\srv\\a.mp4");
  EXPECT_EQ(display_path_text("/home/u/a.mp4"), "/home/u/a.mp4");
  // A byte that is not valid UTF-8 is shown as U+FFFD, whose three bytes are EF BF BD.
  EXPECT_EQ(display_path(fs::path("/x/\xff.mp4")), "/x/\xEF\xBF\xBD.mp4");
}

TEST(Containment, ComparesWholeCanonicalComponents) {
  TempDir t;
  for (auto d : {"Videos/sub", "VideosOld", "other"}) fs::create_directories(t / d);
  fs::create_directory_symlink(t / "other", t / "Videos" / "link-out");
  fs::create_directory_symlink(t / "Videos", t / "alias");
  // A root that does not exist is passed over and does not end the search.
  const std::vector<fs::path> roots{t / "missing-root", t / "alias"};  // a root reached through a link
  struct Case {
    fs::path file;
    bool inside;
  };
  const Case cases[] = {
      {t / "Videos" / "a.mp4", true},
      {t / "Videos" / "sub" / "a.mp4", true},
      {t / "Videos", true},
      {t / "VideosOld" / "a.mp4", false},
      {t / "Videos" / "link-out" / "a.mp4", false},  // resolves to other/
      {t / "other" / "a.mp4", false},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    fs::create_directories(c.file.parent_path(), ec);
    // The folder itself is one of the cases and must not be written to.
    if (!fs::exists(c.file)) testing::write_text(c.file, "x");
    auto canonical = canonical_path(c.file);
    ASSERT_TRUE(canonical) << c.file;
    EXPECT_EQ(is_within_roots(*canonical, roots), c.inside) << c.file;
  }
  EXPECT_FALSE(is_within_roots(t / "Videos", {}));
}

TEST(AllowedRoots, SkipsMediaFoldersThatAreMissingTheHomeOrTheRoot) {
  TempDir home;
  ScopedEnv h("HOME", home.path().string());
  ScopedEnv cfg("XDG_CONFIG_HOME", (home / "cfg").string());
  fs::create_directories(home / "cfg");
  fs::create_directories(home / "Vids");
  testing::write_text(home / "cfg" / "user-dirs.dirs", "XDG_VIDEOS_DIR=\"$HOME/Vids\"\nXDG_DOWNLOAD_DIR=\"$HOME\"\n");
  set_user_video_roots({home / "mine"});
  auto roots = allowed_roots("/lib/local_videos");
  // Downloads is set to the home folder and is left out, as it would allow everything in it.
  EXPECT_EQ(roots, (std::vector<fs::path>{"/lib/local_videos", home / "Vids", home / "mine"}));

  testing::write_text(home / "cfg" / "user-dirs.dirs", "XDG_VIDEOS_DIR=\"/\"\n");  // Downloads: ~/Downloads, missing
  EXPECT_EQ(allowed_roots("/lib"), (std::vector<fs::path>{"/lib", home / "mine"}));
  set_user_video_roots({});
}

}  // namespace
}  // namespace calyvane::commands
