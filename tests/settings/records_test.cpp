/*
 * Pins down the JSON form of the session and video settings records: what is accepted, which
 * defaults fill the gaps, the exact error texts and the written form. The first tests call
 * json_read::read directly on small documents, without touching the disk. The last two go through
 * the settings store in a temporary data folder, where a read error gains its code and the key's
 * name, and where the order of members in the file matters.
 */
#include <gtest/gtest.h>

#include "settings/video_settings.hpp"
#include "settings/session_record.hpp"
#include "settings/store_helpers.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace calyvane {
namespace {

using nlohmann::json;

// Turns a successful read into "<ok>", so a document that is wrongly accepted shows up as an
// ordinary mismatch against the expected message.
template <typename T>
std::string read_error(const std::string& text) {
  auto r = json_read::read<T>(json::parse(text));
  return r ? "<ok>" : r.error();
}

// Members may come in any order, unknown ones are skipped and absent ones take their defaults,
// which are true, true, 0 and 0.
TEST(SessionRecordTest, ReadsTolerantly) {
  struct Case {
    const char* json;
    SessionInfo expected;
  };
  // An array is read by position: clean shutdown, previous clean shutdown, last start, last
  // shutdown. It may stop early, so [false] changes the first member and leaves the other three at
  // their defaults. The value 18446744073709551615 is the largest u64 and has to survive without a
  // detour through a double.
  const Case cases[] = {
      {R"({})", {true, true, 0, 0}},
      {R"({"cleanShutdown": false})", {false, true, 0, 0}},
      {R"({"lastShutdownTime": 1700000000123, "extra": [1], "cleanShutdown": true, "previousCleanShutdown": false,
           "lastStartTime": 5})",
       {true, false, 5, 1700000000123}},
      {R"({"lastStartTime": 18446744073709551615})", {true, true, 18446744073709551615ull, 0}},
      {R"([false])", {false, true, 0, 0}},
      {R"([false, false, 1, 2])", {false, false, 1, 2}},
  };
  for (const auto& c : cases) {
    auto r = json_read::read<SessionInfo>(json::parse(c.json));
    ASSERT_TRUE(r) << c.json << ": " << r.error();
    EXPECT_EQ(*r, c.expected) << c.json;
  }
}

// The messages are compared in full, since they are passed on to callers as part of the store's
// error text.
TEST(SessionRecordTest, MalformedValues) {
  struct Case {
    const char* json;
    const char* message;
  };
  // Null is not the same as absent and is an error for these members. A whole number outside the
  // range is an "invalid value", while another kind of JSON is an "invalid type". An array may be
  // shorter than the record but not longer, hence the error for five elements.
  const Case cases[] = {
      {R"({"cleanShutdown": "yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"cleanShutdown": null})", "invalid type: null, expected a boolean"},
      {R"({"lastStartTime": -1})", "invalid value: integer `-1`, expected u64"},
      {R"({"lastStartTime": 1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"lastShutdownTime": null})", "invalid type: null, expected u64"},
      {R"("session")", "invalid type: string \"session\", expected struct SessionInfo"},
      {R"(true)", "invalid type: boolean `true`, expected struct SessionInfo"},
      {R"([true, true, 0, 0, 0])", "invalid length 5, expected struct SessionInfo with 4 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error<SessionInfo>(c.json), c.message) << c.json;
}

TEST(SessionRecordTest, WrittenFormHasExactlyFourMembers) {
  // Comparing parsed documents checks names and values but not their order in the text.
  json j = SessionInfo{false, true, 10, 20};
  EXPECT_EQ(j, json::parse(R"({"cleanShutdown":false,"previousCleanShutdown":true,"lastStartTime":10,
                               "lastShutdownTime":20})"));
}

TEST(VideoSettingsTest, ReadsWithDefaults) {
  VideoSettings defaults;
  struct Case {
    const char* json;
    VideoSettings expected;
  };
  // Builds an expected record from the defaults plus one change, so a case names only what
  // differs.
  auto with = [&](auto change) {
    VideoSettings v = defaults;
    change(v);
    return v;
  };
  // Null stands for "none" in optional members such as youtubeUrl. An enum may be written as its
  // name or as an object with that name as its single key and null as the value, so {"mpv": null}
  // equals "mpv". An array is read by position here too, with defaults for the missing tail.
  const Case cases[] = {
      {R"({})", defaults},
      {R"({"volume": 80})", with([](VideoSettings& v) { v.volume = 80; })},
      {R"({"volume": 80, "currentPlayingVideoId": "abc", "currentVideoState": {"t": 1}})",
       with([](VideoSettings& v) { v.volume = 80; })},
      // Kept as stored: the player's volume command caps what it sends.
      {R"({"volume": 4294967295})", with([](VideoSettings& v) { v.volume = 4294967295u; })},
      {R"({"volume": 101})", with([](VideoSettings& v) { v.volume = 101; })},
      {R"({"youtubeUrl": null, "lastVideo": null, "ytdlpCookiesBrowser": "firefox"})",
       with([](VideoSettings& v) { v.ytdlpCookiesBrowser = "firefox"; })},
      {R"({"videoBackend": {"mpv": null}, "ytdlpCookiesSource": "file", "ytdlpCookiesPath": "/c.txt"})",
       with([](VideoSettings& v) {
         v.videoBackend = VideoBackend::Mpv;
         v.ytdlpCookiesSource = CookiesSource::File;
         v.ytdlpCookiesPath = "/c.txt";
       })},
      {R"({"lastVideo": {"id": "x", "url": "u", "title": "T", "extra": 1}, "loopEnabled": false})",
       with([](VideoSettings& v) {
         v.loopEnabled = false;
         // The stored object has three known members; the other optional ones stay empty and the
         // unknown "extra" is dropped.
         v.lastVideo = LastVideoInfo{"x", "u", "T", {}, {}, {}};
       })},
      {R"(["https://y", 30, false])", with([](VideoSettings& v) {
         v.youtubeUrl = "https://y";
         v.volume = 30;
         v.loopEnabled = false;
       })},
  };
  for (const auto& c : cases) {
    auto r = json_read::read<VideoSettings>(json::parse(c.json));
    ASSERT_TRUE(r) << c.json << ": " << r.error();
    EXPECT_EQ(*r, c.expected) << c.json;
  }
}

// A single bad member makes the whole read fail; it is not replaced by its default.
TEST(VideoSettingsTest, MalformedValues) {
  struct Case {
    const char* json;
    const char* message;
  };
  // The number 4294967296 is one more than a u32 can hold, while 4294967295 is accepted in the
  // test above. A video needs its url, which has no default: an object without it is refused, and
  // so is the one-element array. The settings record itself may be a short array, but eleven
  // elements exceed its ten members.
  const Case cases[] = {
      {R"({"volume": 70.5})", "invalid type: floating point `70.5`, expected u32"},
      {R"({"volume": -1})", "invalid value: integer `-1`, expected u32"},
      {R"({"volume": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"loopEnabled": null})", "invalid type: null, expected a boolean"},
      {R"({"videoBackend": "vlc"})", "unknown variant `vlc`, expected one of `auto`, `mpv`, `html5`"},
      {R"({"videoBackend": {"mpv": 1}})", "invalid type: integer `1`, expected unit variant"},
      {R"({"videoBackend": {"mpv": null, "auto": null}})", "invalid type: a map, expected enum VideoBackend"},
      {R"({"ytdlpCookiesSource": 2})", "invalid type: integer `2`, expected enum CookiesSource"},
      {R"({"lastVideo": {"id": "x"}})", "missing field `url`"},
      {R"({"lastVideo": ["x"]})", "invalid length 1, expected struct LastVideoInfo with 6 elements"},
      {R"({"youtubeUrl": 5})", "invalid type: integer `5`, expected a string"},
      {R"(42)", "invalid type: integer `42`, expected struct VideoSettings"},
      {R"([null, 1, true, true, true, null, "auto", null, "off", null, 0])",
       "invalid length 11, expected struct VideoSettings with 10 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error<VideoSettings>(c.json), c.message) << c.json;
}

TEST(VideoSettingsTest, WrittenFormHasAllMembers) {
  VideoSettings v;
  // Title and channel are left empty to show that empty members are written as null and not left
  // out.
  v.lastVideo = LastVideoInfo{"id1", "https://u", {}, "th", {}, "3:10"};
  EXPECT_EQ(json(v), json::parse(R"({"youtubeUrl":null,"volume":50,"loopEnabled":true,"autoAdvance":false,
      "autoplayLast":true,"lastVideo":{"id":"id1","url":"https://u","title":null,"thumbnail":"th",
      "channelTitle":null,"duration":"3:10"},"videoBackend":"auto","ytdlpCookiesPath":null,
      "ytdlpCookiesSource":"off","ytdlpCookiesBrowser":null})"));
  // And it reads back to the same record.
  EXPECT_EQ(*json_read::read<VideoSettings>(json(v)), v);
}

// The readers through the store, as the rest of the program calls them.
TEST(StoreRecordsTest, ReadersThroughTheStore) {
  testing::TempDir root;
  // The store reads its file when it is first opened, so the folder variable and the file must be
  // in place before the first reader is called.
  testing::ScopedEnv env("CALYVANE_DATA_DIR", root.path().string());
  std::filesystem::create_directories(root / "appdata");
  // Three keys hold bad values at once; a bad value under one key must not disturb reading
  // another.
  testing::write_text(root / "appdata/calyvane-settings.json",
                      R"({"session": {"cleanShutdown": "no"}, "video": {"volume": 70.5}, "theme": 5})");

  auto session = read_session_info();
  ASSERT_FALSE(session);
  // The store adds its code and the key in front of the reader's message, so the text tells which
  // entry is at fault.
  EXPECT_EQ(session.error().text(), "[E_STORE_PARSE] session: invalid type: string \"no\", expected a boolean");
  auto video = read_video_settings(VideoSettings{});
  ASSERT_FALSE(video);
  EXPECT_EQ(video.error().text(), "[E_STORE_PARSE] video: invalid type: floating point `70.5`, expected u32");
  EXPECT_EQ(store_get_or_default<std::string>("theme", "dark").error().text(),
            "[E_STORE_PARSE] theme: invalid type: integer `5`, expected a string");
  // An absent key is not an error and yields the caller's fallback.
  EXPECT_EQ(*store_get_or_default<std::string>("ui_language", "en"), "en");

  // Writing replaces the unusable "video" value as a whole, after which it reads normally.
  ASSERT_TRUE(write_video_settings(VideoSettings{}));
  EXPECT_EQ(*read_video_settings(VideoSettings{}), VideoSettings{});
  // A stored null still counts as a value and fails to read as a record. Only removing the key,
  // further down, brings the defaults back.
  ASSERT_TRUE(store_set_and_save("session", nullptr));
  EXPECT_EQ(read_session_info().error().text(),
            "[E_STORE_PARSE] session: invalid type: null, expected struct SessionInfo");
  ASSERT_TRUE(store_set_value("session", SessionInfo{false, true, 1, 2}));
  EXPECT_EQ(*read_session_info(), (SessionInfo{false, true, 1, 2}));
  ASSERT_TRUE((*open_settings_store())->remove("session"));
  EXPECT_EQ(*read_session_info(), SessionInfo{});
  // The other keys survived every write.
  auto on_disk = json::parse(testing::read_text(root / "appdata/calyvane-settings.json"));
  EXPECT_EQ(on_disk["theme"], 5);
}

// The record is written in its fixed member order, an older file written in
// another order still reads, and unrelated saves keep the order on disk.
TEST(StoreRecordsTest, TheVideoRecordIsWrittenInItsOwnOrder) {
  testing::TempDir root;
  testing::ScopedEnv env("CALYVANE_DATA_DIR", root.path().string());
  std::filesystem::create_directories(root / "appdata");
  const auto file = root / "appdata/calyvane-settings.json";
  // The members are deliberately out of order, both in the record and in the nested video.
  testing::write_text(file, R"({"theme": "dark", "video": {"autoAdvance": true, "lastVideo": {"duration": null,
      "id": "id1", "url": "https://u"}, "volume": 150}})");
  auto older = read_video_settings(VideoSettings{});
  ASSERT_TRUE(older) << older.error().text();
  // The volume is above 100 and is neither capped nor refused on reading.
  EXPECT_EQ(older->volume, 150u);
  EXPECT_TRUE(older->autoAdvance);

  ASSERT_TRUE(write_video_settings(*older));
  // Any save writes the whole file again, so a save of another key could also disturb the order
  // inside the video record.
  ASSERT_TRUE(store_set_and_save("appMode", "video"));  // an unrelated save after it
  const std::string text = testing::read_text(file);
  // Notes where each key first occurs in the raw text. The order has to be taken from there,
  // because parsing into a json object would sort the keys.
  auto order_of = [&](std::initializer_list<const char*> keys) {
    std::vector<std::size_t> at;
    for (auto k : keys) at.push_back(text.find(std::string("\"") + k + "\":"));
    return at;
  };
  const auto record = order_of({"youtubeUrl", "volume", "loopEnabled", "autoAdvance", "autoplayLast", "lastVideo",
                                "videoBackend", "ytdlpCookiesPath", "ytdlpCookiesSource", "ytdlpCookiesBrowser"});
  const auto last = order_of({"id", "url", "title", "thumbnail", "channelTitle", "duration"});
  for (auto* keys : {&record, &last}) {
    // A key that is not found has the position npos, the largest value there is. Were it the last
    // in the list, the positions would still count as sorted, so it is ruled out first.
    for (std::size_t i = 0; i < keys->size(); ++i) ASSERT_NE((*keys)[i], std::string::npos) << text;
    EXPECT_TRUE(std::is_sorted(keys->begin(), keys->end())) << text;
  }
  // Index 5 is "lastVideo" in the list above, so the nested keys must begin after it.
  EXPECT_GT(last.front(), record[5]) << "the last video sits at its place in the record";
  EXPECT_EQ(*read_video_settings(VideoSettings{}), *older);
}

}  // namespace
}  // namespace calyvane
