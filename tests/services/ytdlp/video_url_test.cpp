/*
 * Table tests for the functions that deal with video addresses: the check made before an address
 * goes to yt-dlp, the reduction of an address to an id, the same id tagged with its host, and the
 * hash. The tables mark where these functions differ. Validation admits a short list of hosts and
 * refuses "&", while id extraction accepts other http and https pages and cuts parameters off. Ids
 * are used in file names, so many rows are about what an id must not contain.
 */
#include "services/ytdlp/video_url.hpp"

#include <gtest/gtest.h>

namespace calyvane {
namespace {

TEST(ValidateVideoUrl, AdmitsOnlyKnownHttpsHostsAndSearchExpressions) {
  struct Case {
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {"https://www.youtube.com/watch?v=Cv7x0Q2aB9k", true},
      {"https://youtube.com/shorts/abc", true},
      {"https://youtu.be/Cv7x0Q2aB9k", true},
      {"https://m.youtube.com/watch?v=x", true},
      {"https://music.youtube.com/watch?v=x", true},
      {"https://rutube.ru/video/abc/", true},
      {"https://www.rutube.ru/video/abc/", true},
      {"HTTPS://WWW.YOUTUBE.COM/WATCH?V=X", true},  // checked on the lower-cased text
      {"ytsearch5:night sky", true},
      {"YTSearch:anything at all", true},
      {"http://www.youtube.com/watch?v=x", false},  // not HTTPS
      {"https://www.youtube.com", false},           // no "/" after the host
      {"https://www.youtube.com.evil.example/watch", false},
      {"https://evil.example/https://youtu.be/x", false},
      {"https://www.youtube.com/watch?v=x&t=10", false},  // "&" is refused even in a real address
      {"https://youtu.be/x$(id)", false},
      {"https://youtu.be/x`id`", false},
      {"https://youtu.be/x|id", false},
      {"https://youtu.be/x;id", false},
      {"https://youtu.be/x\nid", false},
      {"https://youtu.be/x\rid", false},
      {std::string("https://youtu.be/x\0id", 21), false},
      {"--exec rm https://youtu.be/x", false},
      {"ytsearch:a;b", false},
      {"", false},
      {"  \t ", false},
      {"https://youtu.be/" + std::string(2048 - 17, 'a'), true},  // exactly 2048 bytes
      {"https://youtu.be/" + std::string(2049 - 17, 'a'), false},
  };
  for (const auto& c : cases) {
    auto r = validate_video_url(c.text);
    EXPECT_EQ(r.has_value(), c.ok) << c.text;
    // Whatever the reason for refusal, the code is the same.
    if (!r) {
      EXPECT_EQ(r.error().text(), "[E_URL_INVALID]");
    }
  }
}

TEST(ExtractVideoId, ReducesEveryAddressFormToTheId) {
  struct Case {
    std::string text;
    // Empty when there is no id to be had, or when the one found contains "..", "/" or a
    // backslash.
    std::optional<std::string> id;
  };
  // YouTube forms give the id up to the next "?" or "&", but a "#" is not a cut, as "xyz#t=3"
  // shows. RuTube ids lose their dashes. Other pages get "url-" and 16 hex digits, provided they
  // have a path: a bare host or "/" gives nothing, and the scheme must be in lower case there. The
  // NUL row needs its length of 30 to keep the text after the NUL, and it hashes to the same id as
  // the clean address above it.
  const Case cases[] = {
      {"https://www.youtube.com/watch?v=Cv7x0Q2aB9k", "Cv7x0Q2aB9k"},
      {"https://www.youtube.com/watch?v=Cv7x0Q2aB9k&t=42", "Cv7x0Q2aB9k"},
      {"https://m.youtube.com/watch?v=Cv7x0Q2aB9k", "Cv7x0Q2aB9k"},
      {"https://WWW.YOUTUBE.COM/watch?V=AbC", "AbC"},  // case of the id kept
      {"https://www.youtube.com:443/watch?v=abc", "abc"},
      {"https://www.youtube.com/watch?feature=share", std::nullopt},
      {"https://www.youtube.com/watch?v=&t=1", std::nullopt},
      {"https://youtu.be/abc?t=5", "abc"},
      {"https://youtu.be/abc&x=1", "abc"},
      {"https://youtu.be:443/abc", std::nullopt},  // the needle is looked up in the text with the port
      {"https://youtu.be/", std::nullopt},
      {"https://www.youtube.com/shorts/abc123?feature=share", "abc123"},
      {"https://youtube.com/shorts/abc/", std::nullopt},  // ids become file names: no "/" in them
      {"https://www.youtube.com/watch?v=../../settings", std::nullopt},
      {"https://www.youtube.com/watch?v=a..b", std::nullopt},
      {"https://youtu.be/..", std::nullopt},
      {"https://www.youtube.com/embed/..?x=1", std::nullopt},
      {"https://www.youtube.com/shorts/a\\b", std::nullopt},
      {"https://www.youtube.com/watch?v=a.b", "a.b"},
      {"https://www.youtube.com/embed/xyz#t=3", "xyz#t=3"},
      {"https://rutube.ru/video/5f2e-c1d3/?r=a", "5f2ec1d3"},
      {"https://www.rutube.ru/play/embed/abc123?p=1", "abc123"},
      {"https://rutube.ru/video/", "url-0cdb97d4e911cc34"},  // empty RuTube id: hashed like any page
      {"https://example.com/some/path", "url-cc96f733463084a0"},
      {std::string("https://example.com/some/\0path", 30), "url-cc96f733463084a0"},  // NUL removed first
      {"http://example.com/a/b?x=1", "url-c10eb1071af18a48"},
      {"https://example.com/", std::nullopt},
      {"https://example.com//?q=1", std::nullopt},
      {"https://example.com", std::nullopt},
      {"HTTPS://example.com/x", std::nullopt},
      {"ftp://example.com/x", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_video_id(c.text), c.id) << c.text;
}

TEST(OnlineVideoId, TagsTheIdWithTheHost) {
  struct Case {
    std::string text;
    std::optional<std::string> id;
  };
  const Case cases[] = {
      {"https://www.youtube.com/watch?v=Cv7x0Q2aB9k", "yout-Cv7x0Q2aB9k"},
      {"https://youtube.com/watch?v=Cv7x0Q2aB9k", "yout-Cv7x0Q2aB9k"},
      {"https://youtu.be/Cv7x0Q2aB9k", "yout-Cv7x0Q2aB9k"},  // the same video, the same key
      {"https://m.youtube.com/watch?v=Cv7x0Q2aB9k", "myou-Cv7x0Q2aB9k"},
      {"https://music.youtube.com/watch?v=Cv7x0Q2aB9k", "musi-Cv7x0Q2aB9k"},
      {"https://rutube.ru/video/abc123/", "rutu-abc123"},
      {"https://user@WWW.www.Example.com:8080/p", "exam-url-a19e8e39e1b4f8bb"},
      {"youtube.com/watch?v=abc", "abc"},  // no URL, so no tag
      {"youtube.com/watch?v=../../x", std::nullopt},
      {"https://example.com/", std::nullopt},
      // the host as the URL parser gives it: numeric IPv4 forms dotted, IDN in ASCII
      {"https://0x7f.1/clip.mp4", "1270-url-441659e3025c781a"},
      {"https://\xd0\xbf\xd1\x80\xd0\xb8\xd0\xbc\xd0\xb5\xd1\x80.example/clip.mp4", "xne1-url-83146d91e696773e"},
  };
  for (const auto& c : cases) EXPECT_EQ(online_video_id(c.text), c.id) << c.text;
}

TEST(VideoUrlHash, IsSipHash13WithZeroKeysOverTheBytesAndAnEndMarker) {
  // Reference values from an independent SipHash-1-3 implementation.
  EXPECT_EQ(video_url_hash(""), 0x30406ea523c53defULL);
  // Three bytes and the end marker fit into one 8-byte block.
  EXPECT_EQ(video_url_hash("abc"), 0xef09e0f4895a251dULL);
  // Eight bytes fill a block by themselves, so the end marker falls into the next one.
  EXPECT_EQ(video_url_hash("12345678"), 0x40cc4e544a5af2cdULL);
}

}  // namespace
}  // namespace calyvane
