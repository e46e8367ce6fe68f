// The player's command line: the Windows argument golden, the platform
// profile, and the outside values that must never reach it unchecked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logging/log.hpp"
#include "services/mpv/mpv_args.hpp"
#include "support/log_capture.hpp"

namespace calyvane::mpv {
namespace {

using testing::LogCapture;

// Feeds build_mpv_args a launch request, a player record and a profile and compares the strings it
// returns; no player is started. The request supplies the outside values, the record the channel
// name and playback settings, the profile the output options. One test pins a whole list, the next
// its tail, the third single arguments together with the logged warning. Two tables then check
// is_safe_mpv_arg and is_mpv_problem_line directly.
TEST(MpvArgs, WindowsLineIsExactForAnOnlineStreamWithEveryExtra) {
  MpvProcess record;
  // Nothing else is set on the record, so the expected --volume=50, --mute=no and --loop=inf also
  // pin its defaults.
  record.pipe_name = R"(\\.\pipe\mpv-calyvane-4242-3)";
  MpvLaunchRequest req;
  req.source = "https://rr1.googlevideo.com/videoplayback?id=1";
  req.referer = "https://example.invalid/page";
  // The tab in the second header is a control character that has to pass unchanged; the headers
  // keep their order, one append option each.
  req.headers = {"Origin: https://example.invalid", "X-Tab:\tvalue"};
  req.audio_url = "https://rr1.googlevideo.com/audio";
  const std::vector<std::string> expected = {
      "--no-config",
      "--load-scripts=no",
      "--no-input-default-bindings",
      "--input-vo-keyboard=no",
      "--no-input-cursor",
      R"(--input-ipc-server=\\.\pipe\mpv-calyvane-4242-3)",
      "--idle=yes",
      "--input-terminal=no",
      "--force-window=immediate",
      "--no-border",
      "--no-osc",
      "--no-osd-bar",
      "--ontop=no",
      "--keep-open=yes",
      "--hwdec=auto",
      "--vo=gpu",
      "--gpu-api=d3d11",
      "--volume=50",
      "--mute=no",
      "--loop=inf",
      "--referrer=https://example.invalid/page",
      "--http-header-fields-append=Origin: https://example.invalid",
      "--http-header-fields-append=X-Tab:\tvalue",
      "--audio-file=https://rr1.googlevideo.com/audio",
      "--user-agent=Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
      "Chrome/143.0.0.0 Safari/537.36",
      "--",
      "https://rr1.googlevideo.com/videoplayback?id=1",
  };
  // Vector equality checks order and length too, so an added, missing or moved option fails here.
  EXPECT_EQ(build_mpv_args(req, record, windows_mpv_profile()), expected);
}

TEST(MpvArgs, ProfileAndDisplayArgumentsReplaceOnlyTheOutputOptions) {
  MpvProcess record;
  record.pipe_name = "/run/x/mpv-calyvane-1-0";
  // All three values differ from the defaults, so the tail shows that they are read from the
  // record.
  record.volume = 7;
  record.muted = true;
  record.loop_enabled = false;
  MpvLaunchRequest req;
  // A name that starts with a dash would be parsed as an option if it stood before the "--".
  req.source = "-rf.mp4";
  MpvProfile linux_profile{.vo = "null", .gpu_api = std::nullopt, .ao = "null"};
  auto a = build_mpv_args(req, record, linux_profile, {"--wid=77"});
  const std::vector<std::string> tail = {"--vo=null", "--ao=null", "--wid=77", "--volume=7", "--mute=yes",
                                         "--loop=no", "--", "-rf.mp4"};
  // The next line steps eight elements back from end(), which needs a list at least that long.
  ASSERT_GE(a.size(), tail.size());
  EXPECT_EQ(std::vector<std::string>(a.end() - static_cast<long>(tail.size()), a.end()), tail);
  for (auto& s : a) EXPECT_FALSE(s.starts_with("--gpu-api")) << s;
  EXPECT_FALSE(native_mpv_profile().gpu_api.has_value());
  // The product's own output may draw in software where there is no GPU.
  auto native = build_mpv_args(req, record, native_mpv_profile());
  auto vo = std::find(native.begin(), native.end(), "--vo=gpu");
  ASSERT_NE(vo, native.end());
  EXPECT_EQ(*(vo + 1), "--gpu-sw=yes");
}

TEST(MpvArgs, UnsafeOutsideValuesAreDroppedWithTheirWarning) {
  struct Case {
    const char* name;
    MpvLaunchRequest req;
    std::vector<std::string> present;
    std::vector<std::string> absent;
    std::string warning;
  };
  const std::string long_ref = "https://a/" + std::string(2039, 'r');  // 2049 bytes
  // The absent strings are the options as they would look unfiltered. An empty audio URL is still
  // a set optional, so it is dropped with a warning.
  const std::vector<Case> cases = {
      {"over-long Referer; the user agent stays", {.source = "s", .referer = long_ref},
       {"--user-agent=" + std::string(kBrowserUserAgent)}, {"--referrer=" + long_ref},
       "⚠️  Dropping unsafe Referer for stream"},
      {"Referer with a line feed smuggling an option", {.source = "s", .referer = "https://a/\n--script=x.lua"},
       {"--user-agent=" + std::string(kBrowserUserAgent)}, {"--referrer=https://a/\n--script=x.lua"},
       "⚠️  Dropping unsafe Referer for stream"},
      {"header with DEL; its neighbour stays", {.source = "s", .headers = {"A: 1\x7f", "B: 2"}},
       {"--http-header-fields-append=B: 2"}, {"--http-header-fields-append=A: 1\x7f"},
       "⚠️  Dropping unsafe HTTP header field for stream"},
      {"header with a C1 control", {.source = "s", .headers = {"A: \xc2\x85"}}, {},
       {"--http-header-fields-append=A: \xc2\x85"}, "⚠️  Dropping unsafe HTTP header field for stream"},
      {"empty audio URL", {.source = "s", .audio_url = ""}, {}, {"--audio-file="},
       "⚠️  Dropping unsafe audio-file URL for stream"},
      {"audio URL with a carriage return", {.source = "s", .audio_url = "https://a\r"}, {}, {"--audio-file=https://a\r"},
       "⚠️  Dropping unsafe audio-file URL for stream"},
  };
  for (const auto& c : cases) {
    LogCapture logs;
    MpvProcess record;
    auto a = build_mpv_args(c.req, record, windows_mpv_profile());
    for (auto& p : c.present) EXPECT_NE(std::find(a.begin(), a.end(), p), a.end()) << c.name << ": " << p;
    for (auto& p : c.absent) EXPECT_EQ(std::find(a.begin(), a.end(), p), a.end()) << c.name << ": " << p;
    // Equality with a one-element vector asks for exactly one warning: none, a second one or
    // another text fails.
    EXPECT_EQ(logs.messages(log::Level::Warn, "MPV"), std::vector<std::string>{c.warning}) << c.name;
    EXPECT_EQ(a[a.size() - 2], "--") << c.name;
  }
}

TEST(MpvArgs, SafeArgumentTable) {
  struct Case {
    // A std::string can hold a NUL inside: the length 5 keeps 'n', 'u', 'l', NUL and 'x', where a
    // plain literal would end at "nul".
    std::string text;
    bool safe;
  };
  // The edges are 2048 against 2049 bytes, and U+009F, the last C1 control (bytes c2 9f), against
  // U+00A0 (c2 a0), which is allowed.
  const Case cases[] = {
      {"", false},
      {"a", true},
      {std::string(2048, 'a'), true},
      {std::string(2049, 'a'), false},
      {"tab\there", true},
      {std::string("nul\0x", 5), false},
      {"esc\x1b", false},
      {"del\x7f", false},
      {"c1 \xc2\x9f", false},
      {"latin \xc2\xa0 ok", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_safe_mpv_arg(c.text), c.safe) << c.text;
}

TEST(MpvArgs, ProblemLinesOfThePlayerOutput) {
  for (const char* l : {"[ffmpeg] [error] bad", "Failed to open x", "Cannot open file", "Exiting... (Errors when loading file)",
                        "Error parsing option"}) {
    EXPECT_TRUE(is_mpv_problem_line(l)) << l;
  }
  // "Error parsing option" counts above, yet the same word further into "No Error here" does not.
  for (const char* l : {"Playing: a.mp4", " (+) Video --vid=1", "No Error here"}) EXPECT_FALSE(is_mpv_problem_line(l)) << l;
}

}  // namespace
}  // namespace calyvane::mpv
