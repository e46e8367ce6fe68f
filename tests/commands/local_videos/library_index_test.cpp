/*
 * Checks how the library's JSON index is parsed, written and loaded at start. The reader tests
 * hand text straight to parse_library_index, which drops an entry with a bad value but refuses a
 * document that is broken as a whole. The text test renders one changing map and compares each
 * result with a plain dump. The load tests put an index and files into a temporary root, call
 * load(), then look at the returned state, the files on disk and the captured log. load() flushes
 * the JSON writes before it returns, so the saved index can be read straight after it.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <future>
#include <limits>

#include <fmt/format.h>

#include "commands/local_videos/library_state.hpp"
#include "commands/local_videos/local_video.hpp"
#include "platform/process.hpp"
#include "services/json_writer.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace calyvane::commands {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::read_text;
using testing::write_text;

// Further ids in these tests differ from this one only in the first digit, so both keep the same
// well-formed shape.
constexpr const char* kId = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Builds an entry with every key present and valid, so a test breaks just the part it is about.
// Some tests find the texts 12.5 and "a" in the dumped entry and replace them, so each of the two
// must occur only once there.
nlohmann::json entry(const std::string& path, const std::string& format = "mp4") {
  return {{"id", kId},          {"filePath", path},   {"fileName", "a.mp4"}, {"title", "a"},
          {"duration", 12.5},   {"width", 320},       {"height", 240},       {"fileSize", 1000},
          {"thumbnail", nullptr}, {"isFavorite", true}, {"playCount", 3},      {"lastPlayed", 1700000000},
          {"addedAt", 1600000000}, {"format", format}};
}

// The key is kId whatever id the entry itself carries.
std::string index_with(const nlohmann::json& e) { return nlohmann::json{{kId, e}}.dump(); }

TEST(LibraryIndexReader, KeepsOrDropsEachShapeOfEntry) {
  struct Case {
    std::string name;
    // Changes a fresh copy of the complete entry, so no case sees the edit of another.
    std::function<void(nlohmann::json&)> edit;
    bool kept;
  };
  // Absent and null are not the same thing: format may be missing, but a null format drops the
  // entry, while a null duration is accepted. The width 4294967296 is 2^32, one more than an
  // unsigned 32-bit value can hold.
  const Case cases[] = {
      {"complete", [](nlohmann::json&) {}, true},
      {"unknown keys ignored", [](nlohmann::json& e) { e["extra"] = 1; }, true},
      {"optional keys absent", [](nlohmann::json& e) { e.erase("thumbnail"); e.erase("lastPlayed"); e.erase("format"); }, true},
      {"integer duration", [](nlohmann::json& e) { e["duration"] = 7; }, true},
      {"null duration (non-finite written out)", [](nlohmann::json& e) { e["duration"] = nullptr; }, true},
      {"missing required title", [](nlohmann::json& e) { e.erase("title"); }, false},
      {"format null", [](nlohmann::json& e) { e["format"] = nullptr; }, false},
      {"negative width", [](nlohmann::json& e) { e["width"] = -1; }, false},
      {"fractional height", [](nlohmann::json& e) { e["height"] = 1.5; }, false},
      {"text duration", [](nlohmann::json& e) { e["duration"] = "12"; }, false},
      {"width above u32", [](nlohmann::json& e) { e["width"] = 4294967296ull; }, false},
      {"favorite as text", [](nlohmann::json& e) { e["isFavorite"] = "true"; }, false},
  };
  for (const auto& c : cases) {
    auto e = entry("/v/a.mp4");
    c.edit(e);
    auto r = parse_library_index(index_with(e));
    ASSERT_TRUE(r) << c.name << ": one entry never makes the index unreadable: " << r.error();
    // The two counts together show that an entry lands in exactly one of the lists: a dropped one
    // is reported and a kept one is not.
    EXPECT_EQ(r->videos.size(), c.kept ? 1u : 0u) << c.name;
    EXPECT_EQ(r->dropped.size(), c.kept ? 0u : 1u) << c.name;
  }
}

// The numbers are spliced in as text because a double cannot hold 1e400, so dumping a json value
// could never produce it. The second, intact entry shows that the damage stays within the first.
TEST(LibraryIndexReader, ANumberBeyondADoubleDropsItsEntryOnly) {
  const std::string other = "1f8fad5b-d9cb-469f-a165-70867728950e";
  auto good = entry("/v/b.mp4").dump();
  good.replace(good.find(kId), std::string(kId).size(), other);
  struct Case {
    std::string duration;  // as written in the file
    bool kept;
    // Compared only when the entry is kept; the zeros in the dropped cases are never looked at.
    double read;
  };
  // The largest double is about 1.8e308. 123456789e301 looks smaller than 1e400 but equals
  // 1.23456789e309, so it is too large as well, and counting exponent digits alone would miss it.
  // 1e-400 is too small rather than too large: it reads as 0 and the entry stays.
  const Case cases[] = {
      {"1e400", false, 0}, {"-1E+400", false, 0}, {"123456789e301", false, 0},
      {"1e-400", true, 0}, {"0.5e1", true, 5},    {"1e308", true, 1e308},
  };
  for (const auto& c : cases) {
    auto bad = entry("/v/a.mp4").dump();
    // The 4 is the length of "12.5", so the new number takes exactly the place of the old one.
    bad.replace(bad.find("12.5"), 4, c.duration);
    // The same text inside a string is only text.
    bad.replace(bad.find("\"a\""), 3, "\"a " + c.duration + "\"");
    // The bad entry comes first, so the reader has to get past it to reach the good one.
    const std::string text = "{\"" + std::string(kId) + "\": " + bad + ", \"" + other + "\": " + good + "}";
    auto r = parse_library_index(text);
    ASSERT_TRUE(r) << c.duration << ": " << r.error();
    EXPECT_TRUE(r->videos.contains(other)) << c.duration;
    // Stops the test on a mismatch, because the at() calls below would throw for an entry that is
    // not there.
    ASSERT_EQ(r->videos.contains(kId), c.kept) << c.duration;
    if (c.kept) {
      EXPECT_EQ(r->videos.at(kId).duration, c.read) << c.duration;
      EXPECT_EQ(r->videos.at(kId).title, "a " + c.duration);
    } else {
      ASSERT_EQ(r->dropped.size(), 1u);
      EXPECT_EQ(r->dropped[0].first, kId);
      // The second half of a dropped pair is the reason, and it has to name the field at fault.
      EXPECT_NE(r->dropped[0].second.find("duration"), std::string::npos) << r->dropped[0].second;
    }
  }
}

TEST(LibraryIndexReader, RefusesDuplicateKeysInvalidUtf8AndNonObjects) {
  // Inserting at position 1 puts a second title right behind the opening brace, so the entry has
  // that key twice. A parser that lets the last one win would hide this, which is why the whole
  // text has to be refused.
  const std::string dup = std::string("{\"") + kId + "\": " + entry("/v/a.mp4").dump().insert(1, "\"title\":\"x\",") + "}";
  EXPECT_FALSE(parse_library_index(dup).has_value());
  // The byte 0xff occurs nowhere in valid UTF-8. Unlike a bad value inside an entry, it makes the
  // whole index unreadable.
  EXPECT_FALSE(parse_library_index("{\"a\": {\"title\": \"\xff\"}}").has_value());
  EXPECT_FALSE(parse_library_index("[]").has_value());
  EXPECT_TRUE(parse_library_index("{}").has_value());
}

TEST(LibraryIndexReader, RoundTripsEveryFieldInKeyOrder) {
  LocalVideo v;
  v.id = kId;
  v.file_path = "/v/ü.webm";
  v.file_name = "ü.webm";
  v.title = "line\nbreak";
  v.duration = 1.25;
  // The largest 32-bit value, the last one accepted before the 4294967296 that the reader drops.
  v.width = 4294967295u;
  v.height = 1;
  // The largest 64-bit value, 2^64 - 1. If it passed through a double on the way it would round to
  // 2^64, and the comparison of the maps would fail.
  v.file_size = 18446744073709551615ull;
  v.thumbnail = "/t/x.jpg";
  v.last_played = 5;
  v.added_at = 9;
  v.format = "webm";
  const LocalVideoMap map{{v.id, v}};
  const auto text = serialize_library_index(map);
  auto back = parse_library_index(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->videos, map);
  // Sorted keys would put filePath before id, so this check tells the written field order from an
  // alphabetical one.
  EXPECT_LT(text.find("\"id\""), text.find("\"filePath\""));
  EXPECT_LT(text.find("\"addedAt\""), text.find("\"format\""));
  // The fields sit two levels deep, inside the entry and the outer object, which makes four
  // spaces.
  EXPECT_NE(text.find("\n    \"id\""), std::string::npos) << "two spaces per level";

  // JSON has no way to write infinity. The writer puts null in its place, and the reader takes a
  // null duration as 0, so the entry survives with its duration lost.
  v.duration = std::numeric_limits<double>::infinity();
  auto again = parse_library_index(serialize_library_index({{v.id, v}}));
  ASSERT_TRUE(again) << "a non-finite duration must not make the index unreadable";
  EXPECT_EQ(again->videos.at(kId).duration, 0.0);
  EXPECT_EQ(serialize_library_index({}), "{}");
}

// The index as one whole dump writes it: what the kept text must match.
std::string whole_dump(const LocalVideoMap& videos) {
  // An ordered object keeps the order of insertion, so entries follow the map and fields follow
  // local_video_json. A plain json object would sort the keys.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& [id, video] : videos) out[id] = local_video_json(video);
  // With the replace handler an invalid UTF-8 byte is written as the replacement character; the
  // default handler would throw on the "bad \xff byte" title. The false leaves letters such as ü
  // unescaped.
  return out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The text kept entry by entry between saves is the whole dump byte for
// byte after every kind of change, an entry edited in place included: no
// entry's earlier text is ever written once the entry has changed.
TEST(LibraryIndexText, MatchesTheWholeDumpAfterEveryChange) {
  // Writes n as eight hex digits at the front of the id, so ids sort in the order of n: 1 gives
  // 00000001 and 9 gives 00000009. The title holds a quote, a newline, a tab and a backslash so
  // that escaping is compared too.
  auto video = [](int n) {
    LocalVideo v;
    v.id = fmt::format("{:08x}-d9cb-469f-a165-70867728950e", n);
    v.file_path = fmt::format("/v/clip {}.mp4", n);
    v.file_name = fmt::format("clip {}.mp4", n);
    v.title = fmt::format("Clip \"{}\"\n\t\\ ü", n);
    v.duration = 12.5 + n;
    v.width = 1920;
    v.height = 1080;
    v.file_size = 1000u + static_cast<unsigned>(n);
    v.added_at = 1'600'000'000u + static_cast<unsigned>(n);
    return v;
  };
  LocalVideoMap videos;
  for (int n : {5, 1, 9, 3}) videos.emplace(video(n).id, video(n));
  const std::string first = video(1).id, middle = video(5).id, last = video(9).id;
  // One object serves every render below, so text remembered from an earlier save is in play at
  // each later one. A new object per step would test nothing but the first save.
  LibraryIndexText kept;

  // The steps build on each other and their order matters. Those that use videos[...] need the
  // entry to be there still, since operator[] would otherwise add a blank one; "played" therefore
  // comes before the last entry is removed. The step with a key unlike its id also puts an invalid
  // byte in the key, so keys are compared as well as values.
  const std::vector<std::pair<std::string, std::function<void()>>> changes = {
      {"first save", [] {}},
      {"favourite", [&] { videos[middle].is_favorite = true; }},
      {"title", [&] { videos[first].title = "renamed"; }},
      {"played", [&] {
         videos[last].play_count = 7;
         videos[last].last_played = 1'700'000'000u;
       }},
      {"thumbnail and path", [&] {
         videos[middle].thumbnail = "/t/x.jpg";
         videos[middle].file_path = "/v/moved.webm";
         videos[middle].format = "webm";
       }},
      {"non-finite duration", [&] { videos[first].duration = std::numeric_limits<double>::infinity(); }},
      {"invalid UTF-8", [&] { videos[last].title = "bad \xff byte"; }},
      {"added before all", [&] { videos.emplace(video(0).id, video(0)); }},
      {"added between", [&] { videos.emplace(video(4).id, video(4)); }},
      {"replaced whole", [&] {
         auto v = video(4);
         v.title = "replaced";
         videos.insert_or_assign(v.id, v);
       }},
      {"removed first and last", [&] {
         videos.erase(video(0).id);
         videos.erase(last);
       }},
      {"key unlike its id", [&] { videos.emplace("not-a-uuid \xfe", video(2)); }},
      {"favourite back", [&] { videos[middle].is_favorite = false; }},
      {"emptied", [&] { videos.clear(); }},
      {"one again", [&] { videos.emplace(first, video(1)); }},
  };
  for (const auto& [what, change] : changes) {
    change();
    // Rendering after each single change lets a failure name the step whose old text was reused.
    EXPECT_EQ(kept.render(videos), whole_dump(videos)) << what;
  }
  // The one-shot writer has to give the same text as the one that remembers entries.
  EXPECT_EQ(serialize_library_index(videos), whole_dump(videos));
}

struct LoadFixture : ::testing::Test {
  TempDir root;
  // Collects over the whole test, so the messages of several load() calls add up.
  testing::LogCapture logs;
  fs::path index() const { return root / "local_videos_index.json"; }
  std::shared_ptr<LocalVideosState> load() {
    LibraryLoadOptions o;
    // The tool lookup answers with an error, so these tests do not depend on ffmpeg being
    // installed.
    o.find_tools = [] { return Result<FfmpegTools>(fail_coded("E_BINARY_NOT_FOUND", "ffmpeg")); };
    auto s = load_local_library(root.path(), o);
    // Waits for queued writes. Without this a test could look at the index before the load's own
    // save has reached the disk.
    flush_json_writes(std::chrono::seconds(5));
    return s;
  }
  std::vector<std::string> messages(log::Level l) const { return logs.messages(l, "LOCAL_VIDEOS"); }
};

TEST_F(LoadFixture, MissingIndexStartsEmptyWithoutWritingOrLogging) {
  auto s = load();
  EXPECT_TRUE(s->library.videos.empty());
  // A start without an index creates the two folders checked below, but no empty index file.
  EXPECT_FALSE(fs::exists(index()));
  EXPECT_TRUE(fs::is_directory(root / "local_videos"));
  EXPECT_TRUE(fs::is_directory(root / "thumbnails"));
  EXPECT_TRUE(messages(log::Level::Error).empty());
}

// Three entries take three ways: one has a wrong format, one has lost its file, and one lies in a
// folder that is not there at all. Only the second is dropped, because its folder exists and so
// the file is known to be gone.
TEST_F(LoadFixture, MigratesFormatAndVerbatimPathThenDropsEntriesWhoseFilesAreGone) {
  const auto videos = root / "v";
  fs::create_directories(videos);
  write_text(videos / "kept.webm", "x");
  nlohmann::json idx = nlohmann::json::object();
  // The entry says mp4 while the file ends in .webm; the load corrects the format from the file
  // name.
  auto kept = entry((videos / "kept.webm").string(), "mp4");
  idx[kId] = kept;
  const std::string gone_id = "1f8fad5b-d9cb-469f-a165-70867728950e";
  auto gone = entry((videos / "gone.mp4").string());
  gone["id"] = gone_id;
  gone["thumbnail"] = (root / "thumbnails" / (gone_id + ".jpg")).string();
  idx[gone_id] = gone;
  const std::string offline_id = "2f8fad5b-d9cb-469f-a165-70867728950e";
  auto offline = entry("\\\\?\\E:\\unplugged\\film.mkv", "mkv");
  offline["id"] = offline_id;
  idx[offline_id] = offline;
  fs::create_directories(root / "thumbnails");
  write_text(root / "thumbnails" / (gone_id + ".jpg"), "jpg");
  write_text(root / "thumbnails" / "unrelated.jpg", "jpg");
  write_text(index(), idx.dump());

  auto s = load();
  const auto& v = s->library.videos;
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v.at(kId).format, "webm");
  EXPECT_EQ(v.at(offline_id).file_path, "E:\\unplugged\\film.mkv") << "folder missing: entry kept, prefix gone";
  EXPECT_FALSE(fs::exists(root / "thumbnails" / (gone_id + ".jpg")));
  EXPECT_TRUE(fs::exists(root / "thumbnails" / "unrelated.jpg"));
  auto saved = parse_library_index(read_text(index()));
  ASSERT_TRUE(saved) << saved.error();
  // The corrections and the drop have to reach the disk too, not just the state in memory.
  EXPECT_EQ(saved->videos, v);
  // The count of 2 is the corrected format plus the removed path prefix. The dropped entry needed
  // neither and is counted only in the second message.
  EXPECT_EQ(messages(log::Level::Info),
            (std::vector<std::string>{"✅ Migrated path/format fields for 2 index entries",
                                      "🧹 Dropped 1 index entries whose files are gone"}));
}

TEST_F(LoadFixture, OrphanThumbnailIsOnlyEverTheEntrysOwnFile) {
  // A hand-edited index must not be able to delete files elsewhere.
  fs::create_directories(root / "v");
  write_text(root / "precious.txt", "keep me");
  // The folder v exists and gone.mp4 does not, so the entry is dropped and its thumbnail comes up
  // for removal. The path it gives there is not the file named after its id.
  auto e = entry((root / "v" / "gone.mp4").string());
  e["thumbnail"] = (root / "precious.txt").string();
  write_text(index(), index_with(e));
  auto s = load();
  EXPECT_TRUE(s->library.videos.empty());
  EXPECT_TRUE(fs::exists(root / "precious.txt"));
}

TEST_F(LoadFixture, DamagedIndexIsQuarantinedUnderNumberedNames) {
  // One text that is not JSON, one that is JSON but not an object, and one with an invalid UTF-8
  // byte: three ways for the index to fail as a whole.
  const std::string damaged[] = {"{not json", "[]", std::string("{\"a\": \"\xfe\"}")};
  for (const auto& bad : damaged) {
    write_text(index(), bad);
    auto s = load();
    EXPECT_TRUE(s->library.videos.empty());
    // Once the damaged file has been moved aside nothing is left to overwrite, so saving stays
    // allowed.
    EXPECT_FALSE(s->library.saves_held);
    EXPECT_FALSE(fs::exists(index()));
  }
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(root.path())) {
    const auto n = e.path().filename().string();
    if (n.starts_with("local_videos_index.json.corrupt-")) names.push_back(n);
  }
  // Directory order is unspecified. After sorting, a bare name comes before the same name with a
  // count behind it, so names[0] has no count and its length can be checked.
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 3u);
  // Same second or not, each name is new; within one second they count up.
  EXPECT_EQ(names[0].size(), std::string("local_videos_index.json.corrupt-20260101-000000").size());
  EXPECT_EQ(messages(log::Level::Warn).size(), 3u);
  EXPECT_TRUE(messages(log::Level::Warn)[0].starts_with("Corrupt index moved to "));
}

TEST_F(LoadFixture, UnreadableIndexIsLeftInPlaceAndNeverOverwritten) {
  // A directory at the index path stands for any index that is present but cannot be read. Its
  // content is unknown, so the load can neither move it aside as corrupt nor save over it.
  fs::create_directories(index());  // exists, cannot be read as a file
  auto s = load();
  EXPECT_TRUE(s->library.saves_held);
  ASSERT_EQ(messages(log::Level::Error).size(), 1u);
  EXPECT_TRUE(messages(log::Level::Error)[0].starts_with("?? Failed to read library index "));
  LocalVideo v;
  v.id = kId;
  auto inserted = insert_library_entry(s->library, v);
  ASSERT_FALSE(inserted) << "a change that will not be kept is not answered as done";
  EXPECT_EQ(inserted.error().text(), "[E_IO] the library index could not be read at start and is left untouched");
  // The refused insert must leave the map in memory unchanged too, or the library would show an
  // entry that is lost at the next start.
  EXPECT_TRUE(s->library.videos.empty());
  // Gives a write queued by mistake the time to happen before the path is checked.
  flush_json_writes(std::chrono::seconds(5));
  EXPECT_TRUE(fs::is_directory(index()));
}

TEST_F(LoadFixture, OneUnreadableEntryIsDroppedAndTheFileKeptAsItWas) {
  fs::create_directories(root / "v");
  write_text(root / "v" / "a.mp4", "x");
  auto bad = entry((root / "v" / "a.mp4").string()).dump();
  bad.replace(bad.find("12.5"), 4, "1e400");
  const std::string other = "1f8fad5b-d9cb-469f-a165-70867728950e";
  // Both entries name the same existing file, so neither can be dropped for a missing one; the
  // unreadable number is the only difference that counts.
  auto good = entry((root / "v" / "a.mp4").string());
  good["id"] = other;
  const std::string text = "{\"" + std::string(kId) + "\": " + bad + ", \"" + other + "\": " + good.dump() + "}";
  write_text(index(), text);

  auto s = load();
  ASSERT_EQ(s->library.videos.size(), 1u) << "the library survives one bad value";
  EXPECT_TRUE(s->library.videos.contains(other));
  EXPECT_FALSE(s->library.saves_held);
  const auto warnings = messages(log::Level::Warn);
  // One warning names the entry, the other says where the copy of the index went.
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_TRUE(warnings[0].starts_with("⚠️  Dropped library entry " + std::string(kId) + " with an unreadable value: "))
      << warnings[0];
  EXPECT_TRUE(warnings[1].starts_with("Library index with unreadable entries copied to ")) << warnings[1];
  std::vector<fs::path> copies;
  for (const auto& e : fs::directory_iterator(root.path()))
    if (e.path().filename().string().starts_with("local_videos_index.json.corrupt-")) copies.push_back(e.path());
  ASSERT_EQ(copies.size(), 1u);
  // The copy has to match byte for byte, since the index itself is rewritten without the dropped
  // entry.
  EXPECT_EQ(read_text(copies[0]), text) << "the dropped entry's data is kept";
  auto saved = parse_library_index(read_text(index()));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->videos, s->library.videos);
}

TEST_F(LoadFixture, StartRemovesWhatKilledImportsAndScansLeftBehind) {
  const auto lib = root / "local_videos";
  const auto thumbs = root / "thumbnails";
  fs::create_directories(lib);
  fs::create_directories(thumbs);
  fs::create_directories(root / "v");
  write_text(root / "v" / "a.mp4", "x");
  auto e = entry((root / "v" / "a.mp4").string());
  e["thumbnail"] = (thumbs / (std::string(kId) + ".jpg")).string();
  write_text(index(), index_with(e));
  write_text(thumbs / (std::string(kId) + ".jpg"), "referenced");
  // Has the form of an entry's id, but the index holds no such entry. That form is what separates
  // this thumbnail from notes.jpg, which stays.
  const std::string orphan = "3f8fad5b-d9cb-469f-a165-70867728950e";
  write_text(thumbs / (orphan + ".jpg"), "of a scan killed before its save");
  write_text(thumbs / "notes.jpg", "not a name the library gives");

  // A writer that still runs keeps its copy; the copies of writers gone,
  // and of a version that wrote no process id, go.
  auto sleeper = platform::start_process(platform::ProcessSpec{"sleep", {"30"}, {}, {}}, {});
  ASSERT_TRUE(sleeper);
  auto gone_pid = platform::start_process(platform::ProcessSpec{"true", {}, {}, {}}, {});
  ASSERT_TRUE(gone_pid);
  // The process has ended and been waited for, so its id stands for a writer that is gone.
  const int dead = gone_pid->pid();
  (void)gone_pid->wait();
  // The writer's process id is part of the file name, and the load judges by it whether the copy
  // is still being written.
  const std::string live_part = ".b1." + std::to_string(sleeper->pid()) + ".import.part";
  const std::string dead_part = ".b2." + std::to_string(dead) + ".import.part";
  write_text(lib / live_part, "copy in progress");
  write_text(lib / dead_part, "copy cut short");
  write_text(lib / ".b3.import.part", "copy of an older version");
  write_text(root / ("local_videos_index.json." + std::to_string(dead) + ".tmp"), "{");

  auto s = load();
  EXPECT_EQ(s->library.videos.size(), 1u);
  EXPECT_TRUE(fs::exists(lib / live_part));
  EXPECT_FALSE(fs::exists(lib / dead_part));
  EXPECT_FALSE(fs::exists(lib / ".b3.import.part"));
  EXPECT_FALSE(fs::exists(root / ("local_videos_index.json." + std::to_string(dead) + ".tmp")));
  EXPECT_TRUE(fs::exists(thumbs / (std::string(kId) + ".jpg")));
  EXPECT_FALSE(fs::exists(thumbs / (orphan + ".jpg")));
  EXPECT_TRUE(fs::exists(thumbs / "notes.jpg"));

  // Killing is not enough: a child that has not been waited for still holds its process id, so the
  // wait comes before the second load.
  sleeper->kill_group();
  (void)sleeper->wait();
  (void)load();
  EXPECT_FALSE(fs::exists(lib / live_part)) << "its writer is gone now";
}

TEST_F(LoadFixture, ThumbnailsAreLeftAloneWhileTheIndexCannotBeRead) {
  const std::string id = "3f8fad5b-d9cb-469f-a165-70867728950e";
  fs::create_directories(root / "thumbnails");
  write_text(root / "thumbnails" / (id + ".jpg"), "belongs to the unreadable index");
  for (const std::string& damaged : {std::string("{not json"), std::string()}) {
    if (damaged.empty()) {
      // The first round moved the damaged file aside, which leaves the path free for a directory.
      fs::create_directories(index());  // unreadable
    } else {
      write_text(index(), damaged);
    }
    (void)load();
    EXPECT_TRUE(fs::exists(root / "thumbnails" / (id + ".jpg"))) << damaged;
  }
}

TEST_F(LoadFixture, AFifoAtTheIndexPathNeverHoldsUpTheLoad) {
  // Opening a FIFO for reading normally blocks until a writer comes, and here none ever does.
  ASSERT_EQ(::mkfifo(index().c_str(), 0600), 0);
  auto loading = std::async(std::launch::async, [this] { return load(); });
  // The future of std::async waits for its thread when destroyed, so leaving with the reader still
  // blocked would hang the test run. Opening the write end releases the reader, and O_NONBLOCK
  // makes that open fail instead of block if there is no reader.
  if (loading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // Let the blocked reader go before failing.
    int fd = ::open(index().c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
    FAIL() << "the load waited for a writer of the FIFO";
  }
  auto s = loading.get();
  EXPECT_TRUE(s->library.videos.empty());
  EXPECT_TRUE(s->library.saves_held) << "whatever sits at the index path is never replaced";
  EXPECT_EQ(fs::status(index()).type(), fs::file_type::fifo);
}

}  // namespace
}  // namespace calyvane::commands
