/*
 * Checks how a yt-dlp info document becomes a VideoInfo and then JSON. Most runs go through
 * info_of, which starts a fake yt-dlp in a named scenario, checks its arguments and returns the
 * parsed result. Documents with fields of the wrong type go straight to video_info_from_json, with
 * no process involved. The last test covers the two ways to fail: an address refused before
 * anything starts, and an error from yt-dlp handed on to the caller.
 */
#include "services/ytdlp/video_info.hpp"

#include <gtest/gtest.h>

#include "support/fake_ytdlp.hpp"

namespace calyvane {
namespace {

using testing::FakeYtdlpScope;
using testing::fake_ytdlp_path;

constexpr std::string_view kInfoPage = "https://youtu.be/Cv7x0Q2aB9k";

// Runs one scenario and checks the command line on the way, so a test that uses it covers the
// arguments too. The result is returned by value and stays usable after the fake's scope has
// ended.
Result<VideoInfo> info_of(const char* scenario) {
  static YtdlpCommonArgs common{std::string("/nonexistent")};
  FakeYtdlpScope fake(scenario);
  auto r = get_video_info(fake_ytdlp_path(), kInfoPage, common);
  EXPECT_EQ(fake.args(), (std::vector<std::string>{"--dump-json", "--no-download", "--no-playlist", std::string(kInfoPage)}));
  return r;
}

TEST(VideoInfo, FullDocumentGolden) {
  auto info = info_of("info");
  ASSERT_TRUE(info.has_value()) << info.error().text();
  // An ordered_json keeps members in the order written here. With the plain json type they would
  // be sorted by name and the comparison of the dumps would no longer see a change in order.
  const auto expected = nlohmann::ordered_json::parse(R"({
    "id": "aBcDeFgHiJk",
    "title": "Aurora over the fjord",
    "duration": 95.25,
    "thumbnail": "https://i.ytimg.com/vi/aBcDeFgHiJk/hqdefault.jpg",
    "channel": "Northern Skies",
    "channelId": "UCnorthernskies0000000000",
    "uploadDate": "20240117",
    "viewCount": 48213,
    "description": "  Four minutes of aurora.\n",
    "formats": [
      {"formatId": "sb0", "ext": "mhtml", "resolution": "160x90", "filesize": null, "vcodec": "none", "acodec": "none"},
      {"formatId": "140", "ext": "m4a", "resolution": "audio only", "filesize": 1536000, "vcodec": "none", "acodec": "mp4a.40.2"},
      {"formatId": "248", "ext": "mp4", "resolution": "1920x1080", "filesize": null, "vcodec": "vp9", "acodec": null},
      {"formatId": "299", "ext": "mp4", "resolution": null, "filesize": null, "vcodec": "avc1.64002a", "acodec": null}
    ]
  })");
  // Absent values must show as null and not vanish, while the text "none" for a codec is a value
  // of its own and is kept.
  EXPECT_EQ(video_info_to_json(*info).dump(2), expected.dump(2));
}

TEST(VideoInfo, MuxedSplitAndUrlLessDocumentsTakeTheirDefaults) {
  struct Case {
    const char* scenario;
    std::string id;
    std::string title;
    double duration;
    bool thumbnail;
  };
  // The "no-url" document has nothing to download and no id, yet it is still a success, with an
  // empty id and a duration of 0.
  const Case cases[] = {
      {"muxed", "Cv7x0Q2aB9k", "Night Sky Timelapse", 212, true},
      {"split", "Cv7x0Q2aB9k", "Ночное небо — timelapse", 212.5, false},
      {"no-url", "", "Nothing to play", 0, false},
  };
  // All ten keys are expected in this order for each scenario, whether or not the document had the
  // field.
  const std::vector<std::string> keys = {"id",         "title",      "duration",  "thumbnail",   "channel",
                                         "channelId",  "uploadDate", "viewCount", "description", "formats"};
  for (const auto& c : cases) {
    auto info = info_of(c.scenario);
    ASSERT_TRUE(info.has_value()) << c.scenario << ": " << info.error().text();
    auto j = video_info_to_json(*info);
    std::vector<std::string> got;
    for (auto it = j.begin(); it != j.end(); ++it) got.push_back(it.key());
    EXPECT_EQ(got, keys) << c.scenario;
    EXPECT_EQ(j["id"], c.id) << c.scenario;
    EXPECT_EQ(j["title"], c.title) << c.scenario;
    // The duration is a number even when the document lacks it: 0, unlike the null used for the
    // other absent fields.
    EXPECT_TRUE(j["duration"].is_number()) << c.scenario;
    EXPECT_DOUBLE_EQ(j["duration"].get<double>(), c.duration) << c.scenario;
    EXPECT_EQ(j["thumbnail"].is_string(), c.thumbnail) << c.scenario;
    EXPECT_TRUE(j["channel"].is_null() && j["viewCount"].is_null() && j["description"].is_null()) << c.scenario;
    EXPECT_EQ(j["formats"], nlohmann::ordered_json::array()) << c.scenario;
  }
}

TEST(VideoInfo, FieldsOfAnotherTypeTakeTheirDefaults) {
  struct Case {
    const char* doc;
    double duration;
    std::optional<std::uint64_t> views;
    std::size_t formats;
  };
  // A value of the wrong type is treated as if it were absent. The text "212" gives a duration of
  // 0, view counts of -5 and 12.5 give none, and an object in place of the formats array gives no
  // formats. In the fourth row only the first of three formats has a text format_id, so one
  // remains. The last two documents are not objects at all and still give a full set of defaults
  // without an exception.
  const Case cases[] = {
      {R"({"duration": 212, "view_count": 1234, "formats": []})", 212, 1234, 0},
      {R"({"duration": null, "view_count": -5})", 0, std::nullopt, 0},
      {R"({"duration": "212", "view_count": 12.5, "formats": {"format_id": "1"}})", 0, std::nullopt, 0},
      {R"({"view_count": null, "formats": [{"format_id": "1"}, {"format_id": null}, 7]})", 0, std::nullopt, 1},
      {R"([1, 2])", 0, std::nullopt, 0},
      {R"("text")", 0, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    auto info = video_info_from_json(nlohmann::json::parse(c.doc));
    EXPECT_DOUBLE_EQ(info.duration, c.duration) << c.doc;
    EXPECT_EQ(info.view_count, c.views) << c.doc;
    EXPECT_EQ(info.formats.size(), c.formats) << c.doc;
    // No document in the table has a title or an id, so these defaults hold for all rows.
    EXPECT_EQ(info.title, "Unknown") << c.doc;
    EXPECT_EQ(info.id, "") << c.doc;
  }
}

TEST(VideoInfo, RefusedAddressRunsNothingAndFailuresPassThrough) {
  YtdlpCommonArgs common{std::string("/nonexistent")};
  {
    FakeYtdlpScope fake("info");
    // The host is accepted, but the "&" makes the address invalid, so the fake must never be
    // started.
    auto r = get_video_info(fake_ytdlp_path(), "https://www.youtube.com/watch?v=x&list=y", common);
    EXPECT_EQ(r.error().text(), "[E_URL_INVALID]");
    EXPECT_TRUE(fake.args().empty());
  }
  FakeYtdlpScope fake("private");
  // The specific code from yt-dlp reaches the caller unchanged and is not folded into a general
  // failure.
  EXPECT_EQ(get_video_info(fake_ytdlp_path(), kInfoPage, common).error().text(), "[E_YT_PRIVATE]");
}

}  // namespace
}  // namespace calyvane
