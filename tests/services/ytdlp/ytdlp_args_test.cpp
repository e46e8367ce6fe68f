/*
 * Checks how a yt-dlp command line is put together: the format selector made from a quality word,
 * the browser names accepted as a cookie source, the script runtime that is looked up, and the
 * arguments shared between runs. YtdlpCommonArgs joins these pieces: it looks for a runtime on the
 * search path it was given, asks the program's help whether the option exists, then adds the
 * cookie choice. Tools are stub files in temporary folders, and FakeYtdlpScope steers the fake
 * yt-dlp and returns the arguments it was run with.
 */
#include "services/ytdlp/ytdlp_args.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/fake_ytdlp.hpp"

namespace calyvane {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;
using testing::FakeYtdlpScope;
using testing::TempDir;

// The folder comes first because an ofstream creates none: without it no file would be written,
// and permissions() would throw on the missing path.
void make_stub_tool(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "#!/bin/sh\nexit 0\n";
  fs::permissions(p, fs::perms::owner_all);
}

TEST(YtdlpFormatSelector, MapsQualityWordsToHeightLimits) {
  struct Case {
    std::string quality;
    std::string plain;
  };
  // Words are matched exactly: "BEST" and "1080p" miss the known ones and get a selector without
  // any height limit, while "best" itself stops at 2160.
  const Case cases[] = {
      {"best", "bestvideo[height<=2160]+bestaudio/best"},
      {"4k", "bestvideo[height<=2160]+bestaudio/best"},
      {"2160", "bestvideo[height<=2160]+bestaudio/best"},
      {"2k", "bestvideo[height<=1440]+bestaudio/best"},
      {"hd", "bestvideo[height<=1080]+bestaudio/best"},
      {"sd", "bestvideo[height<=720]+bestaudio/best"},
      {"480", "bestvideo[height<=480]+bestaudio/best"},
      {"360", "bestvideo[height<=360]+bestaudio/best"},
      {"BEST", "bestvideo+bestaudio/best"},
      {"1080p", "bestvideo+bestaudio/best"},
      {"", "bestvideo+bestaudio/best"},
  };
  for (const auto& c : cases) EXPECT_EQ(ytdlp_format_selector(c.quality, false), c.plain) << c.quality;
  // yt-dlp tries the parts between slashes from left to right: here vp9 up to 1080, then any codec
  // up to 1080, then "best". The codec is a preference, so a video without vp9 still downloads.
  EXPECT_EQ(ytdlp_format_selector("1080", true),
            "bestvideo[vcodec^=vp9][height<=1080]+bestaudio/bestvideo[height<=1080]+bestaudio/best");
  EXPECT_EQ(ytdlp_format_selector("other", true), "bestvideo[vcodec^=vp9]+bestaudio/bestvideo+bestaudio/best");
}

TEST(KnownCookieBrowser, TrimsAndLowerCasesKnownNamesOnly) {
  EXPECT_EQ(known_cookie_browser(" Chrome "), "chrome");
  EXPECT_EQ(known_cookie_browser("EDGE"), "edge");
  EXPECT_EQ(known_cookie_browser("firefox"), "firefox");
  EXPECT_EQ(known_cookie_browser("brave"), "brave");
  // The whole trimmed word has to match; starting with a known name is not enough.
  EXPECT_EQ(known_cookie_browser("chrome beta"), std::nullopt);
  EXPECT_EQ(known_cookie_browser("safari"), std::nullopt);
  EXPECT_EQ(known_cookie_browser(std::nullopt), std::nullopt);
}

TEST(JsRuntimeForYtdlp, DenoBesideYtdlpThenDenoThenNodeOnThePath) {
  TempDir dir;
  const fs::path tools = dir.path() / "tools";
  const fs::path a = dir.path() / "a", b = dir.path() / "b";
  // Folder a is never created, so the search must also get past an entry that does not exist.
  const std::string search = a.string() + ":" + b.string();
  make_stub_tool(tools / "yt-dlp");

  // Each step adds a better candidate and leaves the earlier ones in place, so each new answer
  // proves precedence, not mere presence.
  EXPECT_EQ(js_runtime_for_ytdlp(tools / "yt-dlp", search), std::nullopt);
  make_stub_tool(b / "node");
  EXPECT_EQ(js_runtime_for_ytdlp(tools / "yt-dlp", search), "node:" + (b / "node").string());
  make_stub_tool(b / "deno");
  EXPECT_EQ(js_runtime_for_ytdlp(tools / "yt-dlp", search), "deno:" + (b / "deno").string());
  make_stub_tool(tools / "deno");
  EXPECT_EQ(js_runtime_for_ytdlp(tools / "yt-dlp", search), "deno:" + (tools / "deno").string());
}

TEST(YtdlpRuntimeChoice, PassedOnlyWhenTheHelpOfYtdlpListsTheOption) {
  TempDir dir;
  make_stub_tool(dir.path() / "node");
  const std::string node = "node:" + (dir.path() / "node").string();
  {
    FakeYtdlpScope fake("muxed", "old");  // like Debian's 2023.03.04: no such option
    // Each block needs its own YtdlpCommonArgs, since the object keeps the runtime choice and
    // would carry it into the next block.
    YtdlpCommonArgs common(dir.path().string());
    EXPECT_EQ(common.build(testing::fake_ytdlp_path()).args, Args{});
    EXPECT_EQ(fake.args(), Args{"--help"});
  }
  {
    FakeYtdlpScope fake("muxed", "new");
    YtdlpCommonArgs common(dir.path().string());
    EXPECT_EQ(common.build(testing::fake_ytdlp_path()).args, (Args{"--js-runtimes", node}));
    // Chosen once: a later help that would refuse it changes nothing.
    ::setenv("FAKE_YTDLP_HELP", "old", 1);
    EXPECT_EQ(common.build(testing::fake_ytdlp_path()).args, (Args{"--js-runtimes", node}));
  }
  {
    FakeYtdlpScope fake("muxed", "new");
    YtdlpCommonArgs common(std::string("/nonexistent"));  // no runtime at all: no help run either
    EXPECT_EQ(common.build(testing::fake_ytdlp_path()).args, Args{});
    EXPECT_TRUE(fake.args().empty());
  }
}

TEST(YtdlpCommonArgs, CookieChoiceInItsOrder) {
  TempDir dir;
  const fs::path cookies = dir.path() / "cookies.txt";
  std::ofstream(cookies) << "# Netscape HTTP Cookie File\n";
  // Named but never created: a cookie file that is not there is left out of the arguments instead
  // of failing the build.
  const std::string missing = (dir.path() / "gone.txt").string();
  make_stub_tool(dir.path() / "bin" / "node");
  FakeYtdlpScope fake("muxed", "new");
  const std::string node = "node:" + (dir.path() / "bin" / "node").string();

  struct Case {
    const char* name;
    YtdlpCookieOptions published;
    std::optional<std::string> env;
    Args expected;
  };
  // A known browser is taken first, then the published file, then YTDLP_COOKIES. A name or path
  // that cannot be used is skipped without an error.
  const Case cases[] = {
      {"nothing", {}, std::nullopt, {"--js-runtimes", node}},
      {"file, trimmed", {"  " + cookies.string() + " ", std::nullopt}, std::nullopt,
       {"--js-runtimes", node, "--cookies", cookies.string()}},
      {"known browser wins over file and env", {cookies.string(), " Firefox"}, cookies.string(),
       {"--js-runtimes", node, "--cookies-from-browser", "firefox"}},
      {"unknown browser falls through to the file", {cookies.string(), "netscape"}, std::nullopt,
       {"--js-runtimes", node, "--cookies", cookies.string()}},
      {"unknown browser falls through to the env", {std::nullopt, "netscape"}, " " + cookies.string(),
       {"--js-runtimes", node, "--cookies", cookies.string()}},
      {"legacy env", {}, cookies.string(), {"--js-runtimes", node, "--cookies", cookies.string()}},
      {"empty env", {}, "", {"--js-runtimes", node}},
      {"missing file", {missing, std::nullopt}, std::nullopt, {"--js-runtimes", node}},
  };
  // One object serves all the cases: the runtime stays as first chosen, while cookies are decided
  // anew in each build().
  YtdlpCommonArgs common((dir.path() / "bin").string());
  for (const auto& c : cases) {
    // Has to be in place before build(), which reads the variable on each call.
    testing::ScopedEnv env("YTDLP_COOKIES", c.env);
    common.cookies.publish(c.published);
    auto cmd = common.build(testing::fake_ytdlp_path());
    EXPECT_EQ(cmd.program, testing::fake_ytdlp_path());
    EXPECT_EQ(cmd.args, c.expected) << c.name;
  }
}

}  // namespace
}  // namespace calyvane
