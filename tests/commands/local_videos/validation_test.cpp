/*
 * Checks the way from a path to a library entry: the header test on the first bytes, the ordered
 * path and file checks, the probe with ffprobe and the thumbnail, and last the rules for a new
 * title. Most cases go through validate_and_probe_video, with or without tools, and compare exact
 * error texts. The tests with real clips run ffmpeg and ffprobe by name, so both must be
 * installed.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "commands/local_videos/path_checks.hpp"
#include "commands/local_videos/validation.hpp"
#include "commands/local_videos/video_header.hpp"
#include "core/uuid.hpp"
#include "platform/process.hpp"
#include "support/temp_dir.hpp"
#include "support/video_clips.hpp"

namespace calyvane::commands {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_text;

const FfmpegTools kTools{"ffmpeg", "ffprobe"};

// The first bytes of a file from a literal (NULs included), padded to 12.
template <std::size_t N>
std::string header(const char (&bytes)[N]) {
  // N counts the literal's closing NUL, so N - 1 leaves out that one and keeps those inside.
  std::string h(bytes, N - 1);
  h.resize(12, '\0');
  return h;
}

TEST(VideoHeader, KnowsEachContainerByItsFirstBytes) {
  struct Case {
    std::string bytes;
    bool video;
  };
  // The place of the bytes matters, not just their presence: ftyp counts at offset 4 but not at 0,
  // and RIFF needs "AVI " at offset 8. The literals before ftyp are split because \x20 followed
  // directly by an f would be read as one longer hex escape.
  const Case cases[] = {
      {header("GIF89a"), true},
      {header("GIF87a"), true},
      {header("GIF90a"), false},
      {header("RIFF\x10\0\0\0AVI "), true},
      {header("RIFF\x10\0\0\0WAVE"), false},
      {header("\0\0\0\x20" "ftypisom"), true},
      {header("ftyp\0\0\0\0isom"), false},
      {header("\0\0\0\x08wide"), true},
      {header("\0\0\0\x08mdat"), true},
      {header("\0\0\0\x08moov"), true},
      {header("\0\0\0\x08MOOV"), false},
      {header("\x30\x26\xB2\x75\x8E\x66\xCF\x11"), true},
      {header("\x1A\x45\xDF\xA3"), true},
      {header("FLV\x01"), true},
      {header("%PDF-1.7"), false},
      {std::string("GIF89a\0\0\0\0\0", 11), false},  // one byte short
  };
  for (const auto& c : cases) EXPECT_EQ(matches_video_header(c.bytes), c.video) << ::testing::PrintToString(c.bytes);

  TempDir t;
  // Has the right six bytes but is shorter than the twelve that are needed.
  write_text(t / "short.mp4", "GIF89a");
  write_text(t / "gif.mp4", header("GIF89a"));
  fs::create_directory(t / "dir.mp4");
  EXPECT_FALSE(sniff_video_header(t / "short.mp4"));
  EXPECT_TRUE(sniff_video_header(t / "gif.mp4"));
  EXPECT_FALSE(sniff_video_header(t / "dir.mp4"));
  EXPECT_FALSE(sniff_video_header(t / "missing.mp4"));
}

// Several files break more than one rule, and the error each one gets shows which check comes
// first.
TEST(ValidateAndProbe, ChecksRunInOrderWithExactTexts) {
  TempDir t;
  const auto lib = t / "lib";
  fs::create_directories(lib / "x.url.y");
  fs::create_directories(lib / "x.lnk.y");
  fs::create_directories(t / "out");
  const auto clip = header("GIF89a");
  write_text(t / "out" / "a.mp4", clip);
  write_text(lib / "notes.txt", clip);
  write_text(lib / "noext", clip);
  write_text(lib / "x.url.y" / "a.mp4", clip);
  write_text(lib / "x.lnk.y" / "fake.mp4", "plain text, long enough");
  write_text(lib / "fake.mp4", "plain text, long enough");
  write_text(lib / "\xff.mp4", clip);
  ASSERT_EQ(::mkfifo((lib / "pipe.mp4").c_str(), 0600), 0);
  // The second root does not exist, yet it still appears in the text of the outside-roots error.
  const std::vector<fs::path> roots{lib, t / "gone"};
  struct Case {
    std::string path;
    std::string error;
  };
  // x.lnk.y/fake.mp4 has a forbidden folder name and a bad header and is refused for the name, so
  // the path is judged before the file is opened. Three spaces are not an empty path: they count
  // as the name of a file that is missing. For the name with the byte 0xff the error leaves out
  // the extension.
  const Case cases[] = {
      {"", "[E_PATH_EMPTY]"},
      {"//srv/a.mp4", "[E_PATH_FORBIDDEN]"},
      {"   ", "[E_FILE_NOT_FOUND]"},
      {(lib / "missing.mp4").string(), "[E_FILE_NOT_FOUND]"},
      {(t / "out" / "a.mp4").string(), "[E_PATH_OUTSIDE_ROOTS] " + lib.string() + ", " + (t / "gone").string()},
      {(lib / "notes.txt").string(), "[E_FILE_UNSUPPORTED] .txt"},
      {(lib / "noext").string(), "[E_FILE_UNSUPPORTED]"},
      {(lib / "\xff.mp4").string(), "[E_FILE_UNSUPPORTED]"},
      {(lib / "x.url.y" / "a.mp4").string(), "[E_PATH_FORBIDDEN] .url."},
      {(lib / "x.lnk.y" / "fake.mp4").string(), "[E_PATH_FORBIDDEN] .lnk."},
      {(lib / "fake.mp4").string(), "[E_FILE_BAD_HEADER] .mp4"},
      {(lib / "pipe.mp4").string(), "[E_FILE_BAD_HEADER] .mp4"},  // never waits on the FIFO
  };
  for (const auto& c : cases) {
    auto r = validate_and_probe_video(c.path, roots, std::nullopt, t / "thumbs");
    ASSERT_FALSE(r.has_value()) << c.path;
    EXPECT_EQ(r.error().text(), c.error) << c.path;
  }
}

TEST(ValidateAndProbe, WithoutToolsTheEntryHasZerosAndNoThumbnail) {
  TempDir t;
  write_text(t / "Holiday.GIF", header("GIF89a") + "rest");
  auto r = validate_and_probe_video((t / "Holiday.GIF").string(), {t.path()}, std::nullopt, t / "thumbs");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(is_uuid_text(r->id));
  EXPECT_EQ(r->file_path, fs::canonical(t / "Holiday.GIF").string());
  EXPECT_EQ(r->file_name, "Holiday.GIF");
  EXPECT_EQ(r->title, "Holiday");
  EXPECT_EQ(r->format, "gif");
  // Twelve header bytes plus the four of "rest".
  EXPECT_EQ(r->file_size, 16u);
  EXPECT_EQ(r->duration, 0.0);
  EXPECT_EQ(r->width, 0u);
  EXPECT_FALSE(r->thumbnail.has_value());
  EXPECT_FALSE(r->is_favorite);
  EXPECT_GT(r->added_at, 1700000000u);
  // Without ffmpeg there is nothing to store, so the thumbnail folder is not even created.
  EXPECT_FALSE(fs::exists(t / "thumbs"));
}

TEST(ValidateAndProbe, RealProbeAndThumbnailForEveryContainer) {
  const auto& clips = testing::fixture_clips();
  TempDir thumbs;
  for (const auto& ext : testing::clip_extensions()) {
    const auto file = clips / ("clip." + ext);
    auto r = validate_and_probe_video(file.string(), {clips}, kTools, thumbs.path());
    ASSERT_TRUE(r) << ext << ": " << r.error().text();
    EXPECT_EQ(r->format, ext);
    EXPECT_EQ(r->width, static_cast<std::uint32_t>(testing::kClipWidth)) << ext;
    EXPECT_EQ(r->height, static_cast<std::uint32_t>(testing::kClipHeight)) << ext;
    // A range and not an exact value, as containers may report slightly different lengths for the
    // same clip.
    EXPECT_GT(r->duration, 0.1) << ext;
    EXPECT_LT(r->duration, 1.0) << ext;
    EXPECT_EQ(r->file_size, fs::file_size(file)) << ext;
    ASSERT_TRUE(r->thumbnail) << ext;
    EXPECT_EQ(*r->thumbnail, (thumbs / (r->id + ".jpg")).string());
    EXPECT_EQ(testing::probe_width(*r->thumbnail), 320) << ext;
  }
}

TEST(ValidateAndProbe, WhatFfprobeCannotReadAsAVideoIsRefused) {
  TempDir t;
  // The first twelve bytes pass the header check, so only ffprobe can find out that the rest is no
  // video.
  write_text(t / "broken.mov", header("\0\0\0\x20" "ftypisom") + std::string(200, 'z'));
  // The head of a real clip, as a download cut short by a lying length leaves it.
  write_text(t / "head.mp4", testing::read_text(testing::fixture_clips() / "clip.mp4").substr(0, 2000));
  // A valid file with sound alone: ffprobe reads it, but there is no video stream in it.
  auto tone = platform::run_process(platform::ProcessSpec{
      "ffmpeg", {"-nostdin", "-v", "error", "-f", "lavfi", "-i", "sine=duration=0.5", (t / "tone.mp4").string()}, {}, {}});
  ASSERT_TRUE(tone && tone->status.success());
  for (const char* name : {"broken.mov", "head.mp4", "tone.mp4"}) {
    auto r = validate_and_probe_video((t / name).string(), {t.path()}, kTools, t / "thumbs");
    ASSERT_FALSE(r) << name << " became an entry";
    // The error is the same as for a bad header, so a caller cannot tell which of the two checks
    // refused the file.
    EXPECT_EQ(r.error().text(), "[E_FILE_BAD_HEADER] ." + fs::path(name).extension().string().substr(1)) << name;
  }
  EXPECT_FALSE(fs::exists(t / "thumbs") && !fs::is_empty(t / "thumbs")) << "no thumbnail of a refused file";

  // When ffprobe cannot run at all nothing is known: the file is taken.
  auto unprobed = validate_and_probe_video((t / "head.mp4").string(), {t.path()},
                                           FfmpegTools{t / "no-ffmpeg", t / "no-ffprobe"}, t / "thumbs");
  ASSERT_TRUE(unprobed) << unprobed.error().text();
  EXPECT_EQ(unprobed->duration, 0.0);
  EXPECT_FALSE(unprobed->thumbnail.has_value());
}

TEST(ProbeOutput, ReadsDurationAndTheFirstVideoStream) {
  struct Case {
    std::string json;
    ProbeResult want;
  };
  // The duration counts only as text: "125.5" is read, the bare number 125.5 gives 0. The audio
  // stream's width of 9 is skipped in favour of the first video stream. Values that make no sense,
  // such as inf, nan, -4 or 2.5, become 0 one by one and never fail the parse.
  const Case cases[] = {
      {R"({"format":{"duration":"125.5"},"streams":[{"codec_type":"audio","width":9},{"codec_type":"video","width":640,"height":360}]})",
       {125.5, 640, 360}},
      {R"({"format":{"duration":125.5},"streams":{}})", {0, 0, 0}},
      {R"({"format":{"duration":"inf"},"streams":[{"codec_type":"video","width":-4,"height":2.5}]})", {0, 0, 0}},
      {R"({"format":{"duration":"nan"}})", {0, 0, 0}},
      {"not json", {0, 0, 0}},
  };
  for (const auto& c : cases) {
    auto r = parse_probe_output(c.json);
    EXPECT_EQ(r.duration, c.want.duration) << c.json;
    EXPECT_EQ(r.width, c.want.width) << c.json;
    EXPECT_EQ(r.height, c.want.height) << c.json;
  }
  // The thumbnail is taken a tenth of the way in, written with two decimals: 125 seconds give
  // 12.50.
  EXPECT_EQ(thumbnail_seek_time(125), "12.50");
  EXPECT_EQ(thumbnail_seek_time(0), "0.00");
}

TEST(SetVideoTitle, ChecksTheTitleBeforeTheId) {
  TempDir t;
  LocalLibrary lib;
  // An accepted title may be saved, so the index path lies in the temporary folder.
  lib.index_path = t / "idx.json";
  LocalVideo v;
  v.id = "a";
  lib.videos["a"] = v;
  struct Case {
    std::string id;
    std::string title;
    std::string error;  // empty: accepted
  };
  // 500 characters are the limit. Newline, tab and carriage return are allowed, while the bell and
  // U+0085 are not. The last case has an unknown id and a bad title and gets the title error,
  // which shows the order of the checks.
  const Case cases[] = {
      {"a", std::string(500, 'x'), ""},
      {"a", std::string(501, 'x'), "[E_TITLE_INVALID]"},
      {"a", "two\nlines\tand\r", ""},
      {"a", "bell\a", "[E_TITLE_INVALID]"},
      {"a", "c1 \xc2\x85", "[E_TITLE_INVALID]"},
      {"a", "", ""},
      {"b", "fine", "[E_VIDEO_NOT_FOUND]"},
      {"b", "bell\a", "[E_TITLE_INVALID]"},
  };
  for (const auto& c : cases) {
    auto r = set_video_title(lib, c.id, c.title);
    EXPECT_EQ(r ? "" : r.error().text(), c.error) << c.title;
    if (r) {
      // An accepted title is stored as given, with no trimming, and an empty one is stored too.
      EXPECT_EQ(lib.videos["a"].title, c.title);
    }
  }
}

}  // namespace
}  // namespace calyvane::commands
