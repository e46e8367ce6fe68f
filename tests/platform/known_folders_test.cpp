/*
 * Checks how a user's folders are derived from environment variables and from the user-dirs.dirs
 * file. The two base folders come from XDG variables or from defaults below HOME. Pictures, videos
 * and downloads are looked up in the file, and fall back to a folder below home when it gives no
 * usable value. Fake environments and temporary folders keep the session's own setup out of the
 * results.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>

#include "platform/known_folders.hpp"
#include "support/fake_env.hpp"
#include "support/temp_dir.hpp"

namespace calyvane {
namespace {

using platform::KnownFolder;
using testing::FakeEnv;
using testing::TempDir;
namespace fs = std::filesystem;

TEST(KnownFoldersTest, BaseFoldersFollowXdgVariablesOrHome) {
  struct Case {
    std::map<std::string, std::string> vars;
    KnownFolder folder;
    std::optional<fs::path> expected;
  };
  const Case cases[] = {
      {{{"HOME", "/h"}}, KnownFolder::RoamingAppData, fs::path("/h/.config")},
      {{{"HOME", "/h"}}, KnownFolder::LocalAppData, fs::path("/h/.local/share")},
      {{{"HOME", "/h"}, {"XDG_CONFIG_HOME", "/c"}}, KnownFolder::RoamingAppData, fs::path("/c")},
      {{{"HOME", "/h"}, {"XDG_DATA_HOME", "/d"}}, KnownFolder::LocalAppData, fs::path("/d")},
      // Relative or empty XDG values are ignored.
      {{{"HOME", "/h"}, {"XDG_CONFIG_HOME", "rel"}}, KnownFolder::RoamingAppData, fs::path("/h/.config")},
      {{{"HOME", "/h"}, {"XDG_DATA_HOME", ""}}, KnownFolder::LocalAppData, fs::path("/h/.local/share")},
      {{{"XDG_DATA_HOME", "/d"}}, KnownFolder::LocalAppData, fs::path("/d")},
      // Without a home folder the defaults cannot be formed.
      {{}, KnownFolder::RoamingAppData, std::nullopt},
      {{{"HOME", "relative"}}, KnownFolder::LocalAppData, std::nullopt},
      {{}, KnownFolder::Pictures, std::nullopt},
  };
  for (const auto& c : cases) {
    FakeEnv env{c.vars};
    EXPECT_EQ(platform::known_folder(c.folder, env.lookup()), c.expected) << static_cast<int>(c.folder);
  }
}

TEST(KnownFoldersTest, UserFoldersComeFromUserDirsFile) {
  TempDir home;
  fs::create_directories(home / ".config");
  // Only the exact key counts, so the XDG_PICTURES_DIR_EXTRA line must not replace Bilder. Blanks
  // before a key are accepted: the indented last line still overrides /srv/media/Filme.
  testing::write_text(home / ".config/user-dirs.dirs",
                      "# written by xdg-user-dirs-update\n"
                      "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n"
                      "XDG_VIDEOS_DIR=\"/srv/media/Filme\"\n"
                      "XDG_DOWNLOAD_DIR=\"relative/ignored\"\n"
                      "XDG_PICTURES_DIR_EXTRA=\"$HOME/no\"\n"
                      "  XDG_VIDEOS_DIR=\"$HOME/My \\\"Videos\\\"\"\n");
  FakeEnv env{{{"HOME", home.path().string()}}};
  EXPECT_EQ(platform::known_folder(KnownFolder::Pictures, env.lookup()), home / "Bilder");
  // The later assignment wins, escapes are undone.
  EXPECT_EQ(platform::known_folder(KnownFolder::Videos, env.lookup()), home / "My \"Videos\"");
  // An unusable value falls back to the folder below home.
  EXPECT_EQ(platform::known_folder(KnownFolder::Downloads, env.lookup()), home / "Downloads");
}

TEST(KnownFoldersTest, UserDirsFileIsFoundThroughXdgConfigHome) {
  TempDir home, config;
  // The file lies in the config folder, but $HOME inside it still stands for the home folder,
  // hence home / "Fotos" below.
  testing::write_text(config / "user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/Fotos\"\n");
  FakeEnv env{{{"HOME", home.path().string()}, {"XDG_CONFIG_HOME", config.path().string()}}};
  EXPECT_EQ(platform::known_folder(KnownFolder::Pictures, env.lookup()), home / "Fotos");
  // Without XDG_CONFIG_HOME the file in the other folder is out of reach and home holds none, so
  // the defaults apply.
  FakeEnv no_file{{{"HOME", home.path().string()}}};
  EXPECT_EQ(platform::known_folder(KnownFolder::Pictures, no_file.lookup()), home / "Pictures");
  EXPECT_EQ(platform::known_folder(KnownFolder::Videos, no_file.lookup()), home / "Videos");
}

TEST(KnownFoldersTest, AFifoInPlaceOfTheUserDirsFileIsNeverWaitedFor) {
  TempDir home;
  fs::create_directories(home / ".config");
  const auto dirs = home / ".config/user-dirs.dirs";
  ASSERT_EQ(::mkfifo(dirs.c_str(), 0600), 0);
  FakeEnv env{{{"HOME", home.path().string()}}};
  // Runs on a thread of its own, so that a lookup stuck on the FIFO shows up as a timeout instead
  // of hanging the whole test run.
  auto looked_up = std::async(std::launch::async, [&] { return platform::known_folder(KnownFolder::Videos, env.lookup()); });
  if (looked_up.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // Opening and closing the write end releases a reader blocked on the FIFO, so that the wait
    // below can end. O_NONBLOCK makes the open fail at once when there is no reader, rather than
    // block here too.
    if (int fd = ::open(dirs.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) ::close(fd);
    looked_up.wait();
    FAIL() << "the lookup waited for a writer of the FIFO";
  }
  EXPECT_EQ(looked_up.get(), home / "Videos");
}

}  // namespace
}  // namespace calyvane
