// The table's own bodies for the theme, the video backend, saving the video
// settings record and remembering the last video.
#include "app/inline_commands.hpp"

#include <mutex>

#include <gtest/gtest.h>

#include "support/command_harness.hpp"

namespace calyvane::app {
namespace {

using nlohmann::json;
using testing::CommandHarness;
using testing::err;
using testing::ok;

// An answer that succeeded, or whose value is not text, gives false instead of throwing:
// get<std::string>() runs after is_string() has passed. Only the start is compared, so the wording
// after the prefix may change without breaking a test.
bool starts_with(const shell::CommandAnswer& a, std::string_view prefix) {
  return !a.ok && a.value.is_string() && a.value.get<std::string>().starts_with(prefix);
}

// All ten members of the video record at their defaults. The nullptr entries become JSON null, so
// a saved record that left such a member out would not compare equal.
const json kDefaultRecord = {{"youtubeUrl", nullptr},       {"volume", 50},
                             {"loopEnabled", true},         {"autoAdvance", false},
                             {"autoplayLast", true},        {"lastVideo", nullptr},
                             {"videoBackend", "auto"},      {"ytdlpCookiesPath", nullptr},
                             {"ytdlpCookiesSource", "off"}, {"ytdlpCookiesBrowser", nullptr}};

// Lays the changes over a copy of the defaults, one top-level member at a time. The merge is not
// deep: a nested value such as lastVideo replaces the default whole and has to be given with all
// its members.
json record_with(json changes) {
  json r = kDefaultRecord;
  for (const auto& [k, v] : changes.items()) r[k] = v;
  return r;
}

TEST(VideoRecordCommands, BackendAndThemeAnswerTheStoredValueOrTheDefault) {
  struct Case {
    std::string file;
    std::string command;
    shell::CommandAnswer expected;  // an error answer is compared by its start
  };
  // The whole video record has to parse before the backend is picked from it: a volume of 70.5 or
  // -1, or a null loopEnabled, fails get_video_backend although the backend itself is absent. A
  // member the record does not know is ignored, and the object form {"mpv":null} reads as "mpv".
  // The theme is looser, since "neon" passes as it stands, but a stored null is an error and not
  // the default.
  const std::vector<Case> cases = {
      {"{}", "get_video_backend", ok("auto")},
      {R"({"video":{"volume":80}})", "get_video_backend", ok("auto")},
      {R"({"video":{"videoBackend":{"mpv":null},"currentPlayingVideoId":"x"}})", "get_video_backend", ok("mpv")},
      {R"({"video":{"videoBackend":"vlc"}})", "get_video_backend", err("[E_STORE_PARSE] video: ")},
      {R"({"video":{"volume":70.5}})", "get_video_backend", err("[E_STORE_PARSE] video: ")},
      {R"({"video":{"volume":-1}})", "get_video_backend", err("[E_STORE_PARSE] video: ")},
      {R"({"video":{"loopEnabled":null}})", "get_video_backend", err("[E_STORE_PARSE] video: ")},
      {"{}", "get_theme", ok("dark")},
      {R"({"theme":"neon"})", "get_theme", ok("neon")},
      {R"({"theme":5})", "get_theme", err("[E_STORE_PARSE] theme: ")},
      {R"({"theme":null})", "get_theme", err("[E_STORE_PARSE] theme: ")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    CommandHarness h(c.file);
    auto answer = h.call(c.command);
    // Success is compared in full; for an error the expected text is just the prefix up to the
    // parser's own words.
    if (c.expected.ok) {
      EXPECT_EQ(answer, c.expected);
    } else {
      EXPECT_TRUE(starts_with(answer, c.expected.value.get<std::string>())) << answer.value;
    }
  }
}

TEST(VideoRecordCommands, SaveReplacesTheWholeRecordAndPublishesTheCookieChoice) {
  std::mutex mu;
  std::vector<VideoSettings> published;
  // The publisher is set through a free function and so is not tied to the harness. The lambda
  // holds mu and published by reference, which is why it has to be taken out again before this
  // test returns.
  set_ytdlp_cookie_publisher([&](const VideoSettings& s) {
    std::lock_guard lock(mu);
    published.push_back(s);
  });
  CommandHarness h(R"({"video":{"volume":80,"lastVideo":{"id":"a","url":"https://y/a"},)"
                   R"("ytdlpCookiesSource":"browser","ytdlpCookiesBrowser":"firefox"}})");
  // Only the volume is sent. The stored lastVideo and the firefox choice must fall back to their
  // defaults, which shows that the record is replaced and not merged.
  EXPECT_EQ(h.call("save_video_settings", {{"settings", {{"volume", 30}}}}), ok(nullptr));
  EXPECT_EQ(h.saved()["video"], record_with({{"volume", 30}}));

  EXPECT_EQ(h.call("save_video_settings",
                   {{"settings", {{"ytdlpCookiesSource", "browser"}, {"ytdlpCookiesBrowser", "chrome"}}}}),
            ok(nullptr));
  // This read is the third publication: loading the record hands on the cookie choice too, not
  // just saving it.
  EXPECT_EQ(h.call("get_video_backend"), ok("auto"));
  // Clears the hook while the locals it refers to still exist; a later load or save would
  // otherwise write into a dead vector.
  set_ytdlp_cookie_publisher(nullptr);

  std::lock_guard lock(mu);
  // An ASSERT, because the lines below index the vector up to 2.
  ASSERT_EQ(published.size(), 3u);  // two saves, one load
  EXPECT_EQ(published[0].volume, 30u);
  EXPECT_EQ(published[1].ytdlpCookiesSource, CookiesSource::Browser);
  EXPECT_EQ(published[2].ytdlpCookiesBrowser, std::optional<std::string>("chrome"));
}

TEST(VideoRecordCommands, MalformedArgumentsAreRefusedBeforeTheStoreIsTouched) {
  const std::string file = R"({"video":{"volume":80}})";
  CommandHarness h(file);
  // The text "loud" cannot become a number, so the call fails while its arguments are decoded. The
  // message names both the argument and the command.
  auto bad_settings = h.call("save_video_settings", {{"settings", {{"volume", "loud"}}}});
  EXPECT_TRUE(starts_with(bad_settings, "invalid args `settings` for command `save_video_settings`: ")) << bad_settings.value;
  // An id alone is not enough for videoInfo, the url is required as well.
  auto no_url = h.call("set_last_video", {{"videoInfo", {{"id", "a"}}}});
  EXPECT_TRUE(starts_with(no_url, "invalid args `videoInfo` for command `set_last_video`: ")) << no_url.value;
  // An absent argument has a message of its own, different from that of a malformed one, and is
  // compared in full.
  EXPECT_EQ(h.call("set_last_video", json::object()), err("command set_last_video missing required key videoInfo"));
  EXPECT_EQ(h.saved(), json::parse(file));
}

TEST(VideoRecordCommands, SetLastVideoKeepsTheOtherMembersAndNeverOverwritesADamagedRecord) {
  {
    CommandHarness h(R"({"video":{"volume":80,"loopEnabled":false,"ytdlpCookiesSource":"file"}})");
    json info = {{"id", "abc"}, {"url", "https://www.youtube.com/watch?v=abc"}, {"title", "T"}};
    EXPECT_EQ(h.call("set_last_video", {{"videoInfo", info}}), ok(nullptr));
    // The file held three members, the saved record has all ten: a change reads the record, fills
    // in the defaults and writes it back complete. Details that videoInfo left out are stored as
    // null.
    EXPECT_EQ(h.saved()["video"],
              record_with({{"volume", 80},
                           {"loopEnabled", false},
                           {"ytdlpCookiesSource", "file"},
                           {"lastVideo",
                            {{"id", "abc"},
                             {"url", "https://www.youtube.com/watch?v=abc"},
                             {"title", "T"},
                             {"thumbnail", nullptr},
                             {"channelTitle", nullptr},
                             {"duration", nullptr}}}}));
  }
  {
    const std::string damaged = R"({"video":{"volume":"loud"}})";
    CommandHarness h(damaged);
    // The argument is valid here, so the error can only come from the stored record. Writing
    // anyway would replace the user's damaged data with defaults.
    auto answer = h.call("set_last_video", {{"videoInfo", {{"id", "a"}, {"url", "https://y/a"}}}});
    EXPECT_TRUE(starts_with(answer, "[E_STORE_PARSE] video: ")) << answer.value;
    EXPECT_EQ(h.saved(), json::parse(damaged));
  }
}

TEST(VideoRecordCommands, AStoredVolumeIsKeptAsItIs) {
  // No range is enforced on the record: a read-modify-write of another field
  // leaves the volume alone (the player's volume command caps what it sends).
  CommandHarness h(R"({"video":{"volume":300}})");
  EXPECT_EQ(h.call("set_last_video", {{"videoInfo", {{"id", "a"}, {"url", "https://y/a"}}}}), ok(nullptr));
  EXPECT_EQ(h.saved()["video"]["volume"], 300);
  // 4000000000 lies above the signed 32-bit limit of 2147483647 and below the unsigned one of
  // 4294967295, so a detour through a signed int would show up as a different number.
  EXPECT_EQ(h.call("save_video_settings", {{"settings", {{"volume", 4000000000u}}}}), ok(nullptr));
  EXPECT_EQ(h.saved()["video"]["volume"], 4000000000u);
}

}  // namespace
}  // namespace calyvane::app
