/*
 * Checks how a yt-dlp metadata document becomes stream addresses, and how those addresses are
 * vetted before playback. The parser is fed fixtures and inline documents without a process, while
 * get_stream_url runs the fake yt-dlp under a FakeYtdlpScope, which picks the scenario and
 * afterwards shows the arguments the fake received. The host check is tested alone and then on the
 * parser's own output, because one document can carry two addresses. Errors are compared by their
 * text, so a changed wording fails here.
 */
#include "services/ytdlp/ytdlp_stream.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "services/http/url.hpp"
#include "support/fake_ytdlp.hpp"

namespace calyvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Args = std::vector<std::string>;
using testing::FakeYtdlpScope;
using testing::TempDir;

// The fixtures lie in the same folder as the fake program, so its path leads to them. A file that
// cannot be opened leaves nothing to parse, and json::parse then throws and fails the test.
json fixture(const char* name) {
  std::ifstream in(testing::fake_ytdlp_path().parent_path() / name);
  return json::parse(in);
}

// A muxed document carries picture and sound under one address, so audio_url stays empty. A split
// one yields two: the first requested format becomes the video and the second the audio.
TEST(StreamInfoFromJson, MuxedAndSplitFixtures) {
  auto muxed = stream_info_from_json(fixture("muxed.json"));
  ASSERT_TRUE(muxed.has_value());
  EXPECT_EQ(muxed->url, "https://rr3---sn-4g5e6nsz.googlevideo.com/videoplayback?expire=1700000000&itag=22&mime=video%2Fmp4");
  EXPECT_EQ(muxed->audio_url, std::nullopt);
  EXPECT_EQ(muxed->title, "Night Sky Timelapse");
  EXPECT_EQ(muxed->duration, 212.0);
  EXPECT_EQ(muxed->thumbnail, "https://i.ytimg.com/vi/Cv7x0Q2aB9k/maxresdefault.jpg");
  EXPECT_EQ(muxed->format_id, "22");
  EXPECT_EQ(muxed->ext, "mp4");
  EXPECT_EQ(muxed->resolution, "1280x720");

  auto split = stream_info_from_json(fixture("split.json"));
  ASSERT_TRUE(split.has_value());
  EXPECT_EQ(split->url, "https://rr3---sn-4g5e6nsz.googlevideo.com/videoplayback?itag=313");
  EXPECT_EQ(split->audio_url, "https://rr3---sn-4g5e6nsz.googlevideo.com/videoplayback?itag=251");
  EXPECT_EQ(split->title, "Ночное небо — timelapse");
  EXPECT_EQ(split->duration, 212.5);
  EXPECT_EQ(split->thumbnail, std::nullopt);
  EXPECT_EQ(split->format_id, "313+251");
  EXPECT_EQ(split->ext, "webm");
  EXPECT_EQ(split->resolution, "3840x2160");  // from the first requested format
}

TEST(StreamInfoFromJson, FieldRulesAndDefaults) {
  struct Case {
    const char* doc;
    // An address counts only when it is a string: 42 at the root falls back to the first format,
    // and 7 in the second format leaves no audio.
    std::string url;
    std::optional<std::string> audio;
    std::string resolution;
    // Only a JSON number is taken as a duration, so the string "212" gives 0 while 3 gives 3.
    double duration;
  };
  // None of these documents has a title, ext or format_id, which is why the loop can expect the
  // same defaults for all of them.
  const Case cases[] = {
      // A root URL and two formats: the video from the root, the audio from the second format.
      {R"({"url":"https://a.example/v","requested_formats":[{"url":"https://a.example/1"},{"url":"https://a.example/2"}]})",
       "https://a.example/v", "https://a.example/2", "unknown", 0},
      {R"({"requested_formats":[{"url":"https://a.example/1","resolution":"640x360"}],"duration":"212"})",
       "https://a.example/1", std::nullopt, "640x360", 0},
      {R"({"url":42,"requested_formats":[{"url":"https://a.example/1"},{"url":7}],"duration":3})",
       "https://a.example/1", std::nullopt, "unknown", 3},
  };
  for (const auto& c : cases) {
    auto info = stream_info_from_json(json::parse(c.doc));
    ASSERT_TRUE(info.has_value()) << c.doc;
    EXPECT_EQ(info->url, c.url) << c.doc;
    EXPECT_EQ(info->audio_url, c.audio) << c.doc;
    EXPECT_EQ(info->resolution, c.resolution) << c.doc;
    EXPECT_EQ(info->duration, c.duration) << c.doc;
    EXPECT_EQ(info->title, "Unknown");
    EXPECT_EQ(info->ext, "mp4");
    EXPECT_EQ(info->format_id, "");
  }
  // Three ways to have no address: no address key at all, an empty format list, and an array at
  // the root, whose inner url is not looked at.
  for (const char* doc : {R"({"title":"x"})", R"({"requested_formats":[]})", R"([{"url":"https://a.example/"}])"}) {
    auto info = stream_info_from_json(json::parse(doc));
    ASSERT_FALSE(info.has_value()) << doc;
    EXPECT_EQ(info.error().text(), "[E_NO_STREAM_URL]");
  }
}

// The whole argument list is compared, so order matters: the optional runtime and cookie arguments
// come in front of the fixed ones, and the page address comes last.
TEST(GetStreamUrl, GoldenArgumentOrderWithAndWithoutRuntimeAndCookies) {
  TempDir dir;
  const fs::path node = dir.path() / "bin" / "node";
  fs::create_directories(node.parent_path());
  std::ofstream(node) << "#!/bin/sh\n";
  fs::permissions(node, fs::perms::owner_all);
  const fs::path cookies = dir.path() / "cookies.txt";
  std::ofstream(cookies) << "# Netscape HTTP Cookie File\n";
  const std::string page = "https://www.youtube.com/watch?v=Cv7x0Q2aB9k";
  {
    // The node program is on offer in both blocks, yet only the "new" one expects --js-runtimes.
    FakeYtdlpScope fake("split", "old");
    YtdlpCommonArgs common(node.parent_path().string());
    auto info = get_stream_url(testing::fake_ytdlp_path(), page, "best", common);
    ASSERT_TRUE(info.has_value()) << info.error().text();
    EXPECT_TRUE(info->audio_url.has_value());
    // The quality "best" becomes a height limit of 2160, and "720" in the next block a limit of
    // 720, both with the same fallback to "best".
    EXPECT_EQ(fake.args(), (Args{"--dump-json", "--no-download", "--no-playlist", "-f",
                                 "bestvideo[height<=2160]+bestaudio/best", page}));
  }
  {
    FakeYtdlpScope fake("muxed", "new");
    YtdlpCommonArgs common(node.parent_path().string());
    // Cookies published after construction must still reach the next call's arguments.
    common.cookies.publish(YtdlpCookieOptions{cookies.string(), std::nullopt});
    auto info = get_stream_url(testing::fake_ytdlp_path(), page, "720", common);
    ASSERT_TRUE(info.has_value()) << info.error().text();
    EXPECT_FALSE(info->audio_url.has_value());
    EXPECT_EQ(fake.args(),
              (Args{"--js-runtimes", "node:" + node.string(), "--cookies", cookies.string(), "--dump-json",
                    "--no-download", "--no-playlist", "-f", "bestvideo[height<=720]+bestaudio/best", page}));
  }
}

// Errors from the address check, from yt-dlp's run and from the parser have to reach the caller of
// get_stream_url with their text unaltered.
TEST(GetStreamUrl, ErrorsComeBackUnchanged) {
  struct Case {
    const char* scenario;
    std::string url;
    std::string text;
    // False where the address is refused before a process starts, which shows as an empty argument
    // record.
    bool ran;
  };
  // Both refused addresses use the muxed scenario, which would give a stream if it ran, so their
  // error can only come from the check in front of it.
  const Case cases[] = {
      {"muxed", "https://www.youtube.com/watch?v=x&list=y", "[E_URL_INVALID]", false},
      {"muxed", "https://evil.example/watch?v=x", "[E_URL_INVALID]", false},
      {"private", "https://youtu.be/Cv7x0Q2aB9k", "[E_YT_PRIVATE]", true},
      {"unavailable", "https://rutube.ru/video/abc/", "[E_YT_UNAVAILABLE]", true},
      {"no-url", "https://youtu.be/Cv7x0Q2aB9k", "[E_NO_STREAM_URL]", true},
  };
  for (const auto& c : cases) {
    FakeYtdlpScope fake(c.scenario);
    // A search path that does not exist keeps a node installed on the test machine out of the run.
    YtdlpCommonArgs common(std::string("/nonexistent"));
    auto info = get_stream_url(testing::fake_ytdlp_path(), c.url, "best", common);
    ASSERT_FALSE(info.has_value()) << c.scenario;
    EXPECT_EQ(info.error().text(), c.text) << c.scenario;
    EXPECT_EQ(!fake.args().empty(), c.ran) << c.scenario;
  }
}

TEST(EnsurePublicStreamHost, OnlyPublicHttpHostsReachThePlayer) {
  const std::string refused = "Resolved stream URL host is not public (SSRF guard).";
  struct Case {
    std::string url;
    std::optional<std::string> error;  // none: accepted
  };
  const Case cases[] = {
      {"https://rr3---sn-4g5e6nsz.googlevideo.com/videoplayback?itag=22", std::nullopt},
      {"http://8.8.8.8/stream.mp4", std::nullopt},
      {"https://192.168.1.10/videoplayback", refused},
      {"https://10.0.0.5:8443/a", refused},
      {"http://127.0.0.1/a", refused},
      {"http://[::1]/a", refused},
      {"https://localhost/videoplayback", refused},
      {"https://nas.local/videoplayback", refused},
      {"https://169.254.169.254/latest/meta-data", refused},
      {"ftp://example.com/video.mp4", refused},
      {"file:///etc/passwd", refused},
  };
  for (const auto& c : cases) {
    auto r = ensure_public_stream_host(c.url);
    if (!c.error) {
      EXPECT_TRUE(r.has_value()) << c.url << ": " << r.error().text();
    } else {
      ASSERT_FALSE(r.has_value()) << c.url;
      EXPECT_EQ(r.error().text(), *c.error) << c.url;
    }
  }
  // Text that does not parse as an address gets its own error, apart from the refusal of a host.
  auto malformed = ensure_public_stream_host("not a url at all");
  ASSERT_FALSE(malformed.has_value());
  EXPECT_TRUE(malformed.error().text().starts_with("Malformed stream URL: ")) << malformed.error().text();
  // The prefix alone would satisfy starts_with, so the length shows that a reason follows it.
  EXPECT_GT(malformed.error().text().size(), std::string("Malformed stream URL: ").size());
}

TEST(EnsurePublicStreamHost, AnswersTheAddressAsChecked) {
  // The player gets the checked form: a backslash before "@" names the host
  // the check saw, not the one after the "@".
  auto r = ensure_public_stream_host("http://evil.example\\@127.0.0.1/v.mp4");
  ASSERT_TRUE(r.has_value()) << r.error().text();
  // Parsing the answer once more gives the host that a reader of the returned text arrives at.
  EXPECT_EQ(http::parse_url(*r)->host(), "evil.example");
  EXPECT_EQ(r->find('\\'), std::string::npos) << *r;
  // An ordinary address comes back character for character, since a rewritten query could stop the
  // stream from being served.
  EXPECT_EQ(*ensure_public_stream_host("https://rr3.googlevideo.com/videoplayback?itag=22"),
            "https://rr3.googlevideo.com/videoplayback?itag=22");
}

TEST(EnsurePublicStreamHost, ChecksTheSeparateAudioUrlToo) {
  // A metadata answer whose audio stream points inside the network.
  auto info = stream_info_from_json(json::parse(
      R"({"requested_formats":[{"url":"https://rr1.googlevideo.com/v"},{"url":"http://192.168.0.2/a"}]})"));
  ASSERT_TRUE(info.has_value());
  // The video address passes and the audio address does not, so a check of url says nothing about
  // audio_url: each needs its own call.
  EXPECT_TRUE(ensure_public_stream_host(info->url).has_value());
  ASSERT_TRUE(info->audio_url.has_value());
  EXPECT_FALSE(ensure_public_stream_host(*info->audio_url).has_value());
}

}  // namespace
}  // namespace calyvane
