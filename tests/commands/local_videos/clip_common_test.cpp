/*
 * Checks the small helpers behind local clips and the registry of running downloads. Most tests
 * pair an input with its exact result or error text, so a changed message fails too. The registry
 * test is one long sequence: its entries live outside the test under a download id, each step
 * relies on the state left by the one before, and the guards it holds decide when an entry goes.
 */
#include <gtest/gtest.h>

#include <regex>

#include "commands/local_videos/clip_common.hpp"
#include "commands/local_videos/clip_export.hpp"
#include "commands/local_videos/download_jobs.hpp"
#include "core/file_name.hpp"
#include "support/log_capture.hpp"

namespace calyvane::commands {
namespace {

TEST(ClipTimes, ShapesAndTheirFailures) {
  struct Case {
    const char* text;
    std::variant<double, const char*> want;
  };
  // Fields may exceed 59 and may hold fractions or exponents: 1.5:00 is 1.5 × 60 = 90 and 1e1:0 is
  // 600. Minus zero passes, as it is not below zero, while -5 is refused. Blanks are not trimmed,
  // a:b:c is blamed on its first bad field, and 1e308 hours overflows when multiplied by 3600.
  const Case cases[] = {
      {"1:30", 90.0},
      {"01:02:03", 3723.0},
      {"0:75", 75.0},
      {"1.5:00", 90.0},
      {"-0:05", 5.0},
      {"1e1:0", 600.0},
      {"90", "Invalid time format: 90"},
      {"1:2:3:4", "Invalid time format: 1:2:3:4"},
      {"", "Invalid time format: "},
      {"1:-5", "Invalid seconds: -5"},
      {"x:10", "Invalid minutes: x"},
      {"1:inf", "Invalid seconds: inf"},
      {"1:nan", "Invalid seconds: nan"},
      {" 1:30", "Invalid minutes:  1"},
      {"1: 30", "Invalid seconds:  30"},
      {"a:b:c", "Invalid hours: a"},
      {"1e308:0:0", "Time is out of range: 1e308:0:0"},
  };
  for (const auto& c : cases) {
    auto got = parse_time_to_seconds(c.text);
    if (std::holds_alternative<double>(c.want)) {
      ASSERT_TRUE(got) << c.text << ": " << got.error().text();
      EXPECT_DOUBLE_EQ(*got, std::get<double>(c.want)) << c.text;
    } else {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error().text(), std::get<const char*>(c.want)) << c.text;
    }
  }
}

TEST(ClipTimes, RangeNamesTheBadSideAndRefusesAnEmptyRange) {
  testing::LogCapture logs;
  EXPECT_EQ(parse_time_range("1:x", "2:00").error().text(), "Invalid start time '1:x': Invalid seconds: x");
  EXPECT_EQ(parse_time_range("1:00", "2").error().text(), "Invalid end time '2': Invalid time format: 2");
  EXPECT_EQ(parse_time_range("0:10", "0:10").error().text(), "[E_TIME_START_AFTER_END]");
  EXPECT_EQ(parse_time_range("0:20", "0:10").error().text(), "[E_TIME_START_AFTER_END]");
  EXPECT_EQ(logs.messages(log::Level::Error, "LOCAL_VIDEOS"),
            (std::vector<std::string>{"❌ Invalid time range: start >= end", "❌ Invalid time range: start >= end"}));
  auto r = parse_time_range("1:05", "1:20.5");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (std::pair{65.0, 80.5}));
}

TEST(ClipNames, YoutubeHostsAndOthers) {
  const std::pair<const char*, bool> cases[] = {
      {"https://www.youtube.com/watch?v=abc", true},
      {"HTTPS://M.YouTube.com/watch?v=abc", true},
      {"  https://user:pw@youtube.com:443/watch?v=a  ", true},
      {"http://youtu.be/abc", true},
      {"youtube.com/watch?v=a", true},
      {"https://music.youtube.com/x", true},
      {"https://www.youtu.be/abc", false},
      {"https://youtube.com.evil.test/x", false},
      {"https://notyoutube.com/x", false},
      {"ftp://youtube.com/x", false},
      {"https://rutube.ru/video/abc/", false},
  };
  for (const auto& [url, want] : cases) EXPECT_EQ(is_youtube_host(url), want) << url;
}

TEST(ClipNames, TimesFileNamesAndTheIdToken) {
  // Seconds are cut, not rounded, negative times become zero, and minutes keep counting past an
  // hour: 3725 = 62 × 60 + 5.
  EXPECT_EQ(format_clip_time(0), "00m00s");
  EXPECT_EQ(format_clip_time(59.9), "00m59s");
  EXPECT_EQ(format_clip_time(-3), "00m00s");
  EXPECT_EQ(format_clip_time(3725), "62m05s");
  EXPECT_EQ(format_clip_time(6000), "100m00s");
  EXPECT_EQ(format_clip_time(7500), "125m00s");

  const std::string a = clip_file_name("My clip", 75, 130.5, "abc123XYZ_-", "mp4");
  EXPECT_TRUE(std::regex_match(a, std::regex("My clip_01m15s-02m10s_abc123XYZ_-_[0-9a-f]{8}\\.mp4"))) << a;
  EXPECT_NE(a, clip_file_name("My clip", 75, 130.5, "abc123XYZ_-", "mp4")) << "a new UUID for every name";

  // Whatever the id holds, the name stays one component.
  const std::string b = clip_file_name("a/b", 0, 1, "../../etc/x%s", "gif");
  // The title's slash becomes an underscore, while the id loses its dots, slashes and percent
  // sign: ../../etc/x%s leaves etcxs.
  EXPECT_TRUE(std::regex_match(b, std::regex("a_b_00m00s-00m01s_etcxs_[0-9a-f]{8}\\.gif"))) << b;
  // Nothing usable is left of this id, so the fallback is returned; a long one is capped at 64
  // characters.
  EXPECT_EQ(file_name_token("../..", "video"), "video");
  EXPECT_EQ(file_name_token("url-0123456789abcdef"), "url-0123456789abcdef");
  EXPECT_EQ(file_name_token(std::string(100, 'a')).size(), 64u);
}

TEST(ClipNames, VideoIdsAndEstimates) {
  EXPECT_EQ(export_video_id("https://www.youtube.com/watch?v=Cv7x0Q2aB9k"), "Cv7x0Q2aB9k");
  // A path carries no video id, so a random version 4 UUID is used and only its shape can be
  // checked.
  EXPECT_TRUE(std::regex_match(export_video_id("/home/u/Videos/a.mp4"),
                               std::regex("video_[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}")));
  EXPECT_EQ(clip_quality_mbps("best"), 18);
  EXPECT_EQ(clip_quality_mbps("2k"), 12);
  EXPECT_EQ(clip_quality_mbps("hd"), 8);
  EXPECT_EQ(clip_quality_mbps("HD"), 8);
  EXPECT_EQ(clip_quality_mbps("sd"), 5);
  EXPECT_EQ(clip_quality_mbps(""), 8);
  // Both figures fit the product of the first two arguments, times (width / 480) squared, over 10:
  // 150 × 4 / 10 = 60 and 10 × 1 / 10 = 1.
  EXPECT_DOUBLE_EQ(estimated_gif_megabytes(15, 10, 960), 60);
  EXPECT_DOUBLE_EQ(estimated_gif_megabytes(10, 1, 480), 1);
}

TEST(ClipProgress, OnlyTheSetFieldsAndNullForNonFinite) {
  // An unset field leaves its key out, but a NaN or infinity keeps the key with null, since JSON
  // has no such numbers.
  EXPECT_EQ(local_video_progress_json({52.5, "v", "download", 1.5, 3.0, {}}),
            nlohmann::json::parse(R"({"progress":52.5,"videoId":"v","phase":"download","currentTime":1.5,"totalTime":3.0})"));
  EXPECT_EQ(local_video_progress_json({98, "v", "library", {}, {}, "добавление в библиотеку..."}),
            nlohmann::json::parse(R"({"progress":98.0,"videoId":"v","phase":"library","eta":"добавление в библиотеку..."})"));
  EXPECT_EQ(local_video_progress_json({std::nan(""), "v", "convert", INFINITY, {}, {}}),
            nlohmann::json::parse(R"({"progress":null,"videoId":"v","phase":"convert","currentTime":null})"));
}

TEST(DownloadJobs, ANewerJobCancelsTheOlderAndEachGuardRemovesOnlyItsOwnEntry) {
  testing::LogCapture logs;
  EXPECT_EQ(cancel_local_download("jobs-test"), false);
  // Held in an optional so that reset() can end the job at a chosen step.
  std::optional<DownloadJobGuard> first(register_download_job("jobs-test"));
  EXPECT_FALSE(first->cancelled());
  std::optional<DownloadJobGuard> second(register_download_job("jobs-test"));
  EXPECT_TRUE(first->cancelled()) << "the older job is told to stop";
  EXPECT_FALSE(second->cancelled());
  EXPECT_GT(second->sequence(), first->sequence());

  first.reset();  // the older job ends: the newer entry stays
  // Still true because the first guard, on its way out, did not remove the entry that had replaced
  // its own.
  EXPECT_EQ(cancel_local_download("jobs-test"), true);
  EXPECT_TRUE(second->cancelled());
  EXPECT_EQ(cancel_local_download("jobs-test"), true) << "a second cancel still finds the job";
  second.reset();
  EXPECT_EQ(cancel_local_download("jobs-test"), false) << "a finished job is gone";
  EXPECT_EQ(cancel_local_download("JOBS-TEST"), false);

  // Released twice (explicitly, then by its destructor): once only.
  DownloadJobGuard third = register_download_job("jobs-test");
  {
    DownloadJobGuard fourth = register_download_job("jobs-test-other");
    unregister_download_job(fourth);
  }
  EXPECT_EQ(cancel_local_download("jobs-test"), true);
  // Messages are in call order: the first cancel found nothing, the second met the running job.
  EXPECT_EQ(logs.messages(log::Level::Info, "LOCAL_VIDEOS").front(),
            "🛑 Cancel requested for jobs-test: nothing was running");
  EXPECT_EQ(logs.messages(log::Level::Info, "LOCAL_VIDEOS")[1], "🛑 Cancel requested for jobs-test: stopping");
}

}  // namespace
}  // namespace calyvane::commands
