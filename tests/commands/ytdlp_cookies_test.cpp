// The yt-dlp cookie choice: the browser names, the staging of a cookies file
// from the user's home (owner-only copy, refused elsewhere, never read when
// it is not a plain file of a cookies file's size), and what the slot every
// yt-dlp command line reads holds afterwards.
#include "commands/ytdlp_cookies.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "services/ytdlp/ytdlp_args.hpp"
#include "support/log_capture.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace calyvane::commands {
namespace {

namespace fs = std::filesystem;

// Gives each test its own data folder and home, with one cookies file inside the home and one
// outside it. `root` has to stay the first member, because the two environment overrides are built
// from it.
struct CookieWorld {
  testing::TempDir root;
  testing::ScopedEnv data{"CALYVANE_DATA_DIR", (root / "data").string()};
  testing::ScopedEnv home{"HOME", (root / "home").string()};
  testing::LogCapture logs;
  CookieWorld() {
    fs::create_directories(root / "home" / ".config");
    fs::create_directories(root / "elsewhere");
    testing::write_text(root / "home" / "cookies.txt", "# Netscape HTTP Cookie File\n");
    testing::write_text(root / "elsewhere" / "cookies.txt", "# someone else's\n");
  }
  // The cookie slot belongs to the whole process. Publishing an empty choice keeps one test's
  // cookies out of the next.
  ~CookieWorld() { process_ytdlp_common_args().cookies.publish({}); }

  // Fills just the field that belongs to the source; with Off the value is ignored.
  static VideoSettings choice(CookiesSource source, std::optional<std::string> value) {
    VideoSettings s;
    s.ytdlpCookiesSource = source;
    if (source == CookiesSource::Browser) s.ytdlpCookiesBrowser = value;
    if (source == CookiesSource::File) s.ytdlpCookiesPath = value;
    return s;
  }
  std::vector<std::string> warnings() const { return logs.messages(log::Level::Warn, "VIDEO"); }
};

TEST(YtdlpCookies, BrowserNamesAreMatchedLooselyAndUnknownOnesPublishNothing) {
  CookieWorld w;
  // Blanks and capitals are forgiven: "  Firefox " is published as "firefox".
  apply_ytdlp_cookies(CookieWorld::choice(CookiesSource::Browser, "  Firefox "));
  EXPECT_EQ(read_ytdlp_cookie_options().browser, std::optional<std::string>("firefox"));
  EXPECT_FALSE(read_ytdlp_cookie_options().cookies_file);
  // An unsupported name and a missing one are treated alike. Firefox is still published when the
  // loop starts, so the check inside also shows that a bad choice clears the earlier one.
  for (auto name : {std::optional<std::string>("Opera"), std::optional<std::string>()}) {
    apply_ytdlp_cookies(CookieWorld::choice(CookiesSource::Browser, name));
    EXPECT_FALSE(read_ytdlp_cookie_options().browser);
  }
  EXPECT_EQ(w.warnings(), (std::vector<std::string>(2, "🍪 unknown browser for cookies, ignoring")));
}

TEST(YtdlpCookies, AFileInTheHomeIsStagedOwnerOnlyAndRemovedWhenSwitchedOff) {
  CookieWorld w;
  apply_ytdlp_cookies(CookieWorld::choice(CookiesSource::File, "  " + (w.root / "home" / "cookies.txt").string()));
  // The slot must name this copy under the data folder, not the user's own file.
  const fs::path staged = w.root / "data" / "local" / "ytdlp" / "cookies.txt";
  EXPECT_EQ(read_ytdlp_cookie_options().cookies_file, std::optional<std::string>(staged.string()));
  EXPECT_EQ(testing::read_text(staged), "# Netscape HTTP Cookie File\n");
  struct stat st{};
  ASSERT_EQ(::stat(staged.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(w.logs.messages(log::Level::Info, "VIDEO"),
            std::vector<std::string>{"🍪 yt-dlp cookies file set (staged copy)"});

  // Editing the user's file changes nothing until the next publication.
  testing::write_text(w.root / "home" / "cookies.txt", "changed\n");
  EXPECT_EQ(testing::read_text(staged), "# Netscape HTTP Cookie File\n");

  // Switching off has to do both: empty the slot and delete the copy, so no cookies stay behind on
  // disk.
  apply_ytdlp_cookies(CookieWorld::choice(CookiesSource::Off, std::nullopt));
  EXPECT_FALSE(read_ytdlp_cookie_options().cookies_file);
  EXPECT_FALSE(fs::exists(staged));
}

TEST(YtdlpCookies, UnusableFilesAreRefusedAndNothingIsStaged) {
  CookieWorld w;
  // The link lies in the home but its target does not, which tells a check of the resolved path
  // from one of the path as written.
  fs::create_symlink(w.root / "elsewhere" / "cookies.txt", w.root / "home" / "link.txt");
  struct Case {
    std::string path;
    std::string warning;  // empty: no warning at all
  };
  // A blank path counts as no choice and stays silent. Share paths, with either kind of slash, and
  // control characters are refused by their form. The link gets the same error as the outside file
  // it points to.
  const std::vector<Case> cases = {
      {"   ", ""},
      {"//server/share/cookies.txt", "🍪 cookies file unusable, ignoring: [E_PATH_FORBIDDEN]"},
      {"\\\\server\\share\\cookies.txt", "🍪 cookies file unusable, ignoring: [E_PATH_FORBIDDEN]"},
      {(w.root / "home" / "a\x01.txt").string(), "🍪 cookies file unusable, ignoring: [E_PATH_FORBIDDEN]"},
      {(w.root / "home" / "missing.txt").string(),
       "🍪 cookies file unusable, ignoring: [E_PATH_RESOLVE] No such file or directory"},
      {(w.root / "elsewhere" / "cookies.txt").string(), "🍪 cookies file unusable, ignoring: [E_PATH_OUTSIDE_ROOTS]"},
      {(w.root / "home" / "link.txt").string(), "🍪 cookies file unusable, ignoring: [E_PATH_OUTSIDE_ROOTS]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // A new capture per case, so that warnings of earlier cases are not counted.
    testing::LogCapture logs;
    apply_ytdlp_cookies(CookieWorld::choice(CookiesSource::File, c.path));
    EXPECT_EQ(read_ytdlp_cookie_options().cookies_file, std::nullopt);
    auto warnings = logs.messages(log::Level::Warn, "VIDEO");
    EXPECT_EQ(warnings, c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning});
  }
  // Checked after all the cases: no refused file left a copy behind.
  EXPECT_FALSE(fs::exists(w.root / "data" / "local" / "ytdlp" / "cookies.txt"));
}

TEST(YtdlpCookies, AFifoADeviceOrAHugeFileIsRefusedAtOnce) {
  using namespace std::chrono_literals;
  CookieWorld w;
  const fs::path fifo = w.root / "home" / "cookies.fifo";
  // Opening a FIFO for reading normally blocks until a writer appears, so a careless open would
  // hang here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path huge = w.root / "home" / "huge.txt";
  testing::write_text(huge, "");
  // 2 << 30 bytes is 2 GiB. The file has to exist before it can be resized, hence the empty write
  // above.
  fs::resize_file(huge, std::uintmax_t{2} << 30);  // sparse: nothing is written
  struct Case {
    fs::path path;
    std::optional<std::string> home;  // the profile folder, when not the world's
    std::string warning;
  };
  const std::vector<Case> cases = {
      {fifo, std::nullopt, "🍪 cookies file unusable, ignoring: [E_IO] not a regular file"},
      // A device that never ends, inside a profile folder that holds it.
      {"/dev/zero", "/dev", "🍪 cookies file unusable, ignoring: [E_IO] not a regular file"},
      {huge, std::nullopt, "🍪 cookies file unusable, ignoring: [E_IO] File too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    std::optional<testing::ScopedEnv> home;
    // With /dev as the home, /dev/zero passes the folder check, so its refusal must come from the
    // file type. The override ends with this round of the loop.
    if (c.home) home.emplace("HOME", *c.home);
    testing::LogCapture logs;
    // Runs on another thread so that a blocked read shows up as a failed 5 s wait instead of
    // stopping the whole test.
    auto applied = std::async(std::launch::async,
                              [&] { apply_ytdlp_cookies(CookieWorld::choice(CookiesSource::File, c.path.string())); });
    const bool answered = applied.wait_for(5s) == std::future_status::ready;
    if (!answered) {
      // Free a reader stuck on the FIFO, so the failure does not hang the run.
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
    // The thread has to finish before the fatal check below can leave the function, as it uses
    // locals by reference.
    applied.wait();
    ASSERT_TRUE(answered) << "the cookie choice waited on the file";
    EXPECT_EQ(read_ytdlp_cookie_options().cookies_file, std::nullopt);
    EXPECT_EQ(logs.messages(log::Level::Warn, "VIDEO"), std::vector<std::string>{c.warning});
  }
  EXPECT_FALSE(fs::exists(w.root / "data" / "local" / "ytdlp" / "cookies.txt"));
}

}  // namespace
}  // namespace calyvane::commands
