/*
 * Calls the library operations directly, without the command layer: import, add in place, scan,
 * delete, favourite and retitle, mostly with real clips in temporary folders. The operations work
 * on one shared state that holds the entries in memory and is mirrored in an index file, and
 * pending writes are flushed before that file is read. What may happen to a video depends on where
 * it lies: in the library folder, under an allowed root, or elsewhere. The last test repeats the
 * changes on a full disk, where each is refused and undone.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include "commands/local_videos/local_videos.hpp"
#include "commands/local_videos/path_checks.hpp"
#include "services/json_writer.hpp"
#include "support/log_capture.hpp"
#include "support/scoped_env.hpp"
#include "support/small_filesystem.hpp"
#include "support/temp_dir.hpp"
#include "support/video_clips.hpp"

namespace calyvane::commands {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

// A library under a data root of its own, with a home folder whose
// Downloads folder exists (an allowed root) and an outside folder that is
// not allowed.
struct LibraryFixture : ::testing::Test {
  TempDir home;
  ScopedEnv home_env{"HOME", home.path().string()};
  ScopedEnv config_env{"XDG_CONFIG_HOME", (home / "cfg").string()};
  fs::path downloads = home / "Downloads";
  // Lies under home as well, so the tests show that being in the home folder does not make a path
  // an allowed root.
  fs::path outside = home / "elsewhere";
  std::shared_ptr<LocalVideosState> state;
  testing::LogCapture logs;

  void SetUp() override {
    fs::create_directories(downloads);
    fs::create_directories(outside);
    set_user_video_roots({});
    LibraryLoadOptions o;
    // Both tools are named up front, so imports and scans run the real programs from PATH.
    o.ffmpeg = "ffmpeg";
    o.ffprobe = "ffprobe";
    state = load_local_library(home / "data", o);
  }
  // Pending index writes land before the folders go away.
  void TearDown() override { flush_json_writes(std::chrono::seconds(5)); }
  fs::path lib() const { return state->library.library_dir; }
  // The content comes from ext and the file name from name, so the two can disagree on purpose,
  // such as webm content stored as same.mp4. An existing target is overwritten.
  fs::path put_clip(const fs::path& folder, const std::string& name, const std::string& ext = "mp4") {
    fs::copy_file(testing::fixture_clips() / ("clip." + ext), folder / name, fs::copy_options::overwrite_existing);
    return folder / name;
  }
  // Index writes may still be pending when an operation returns; without the flush this could read
  // an older index.
  nlohmann::json saved_index() {
    flush_json_writes(std::chrono::seconds(5));
    return nlohmann::json::parse(testing::read_text(state->library.index_path));
  }
  std::vector<std::string> messages(log::Level l) const { return logs.messages(l, "LOCAL_VIDEOS"); }
  std::size_t thumbnail_count() const {
    // With an error code, a folder that cannot be read gives an end iterator, so the count is 0
    // instead of an exception.
    std::error_code ec;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(state->library.thumbnails_dir, ec),
                                                  fs::directory_iterator()));
  }
};

TEST(ImportNames, CandidatesAndTheSizeBoundary) {
  EXPECT_EQ(import_candidate_name("holiday", "mp4", 0), "holiday.mp4");
  EXPECT_EQ(import_candidate_name("holiday", "mp4", 2), "holiday (2).mp4");
  // 8589934592 bytes is 8 GiB (8 * 1024 * 1024 * 1024) and still passes; one byte more is refused,
  // with the size in the message.
  EXPECT_FALSE(import_size_error(8589934592ull).has_value());
  ASSERT_TRUE(import_size_error(8589934593ull).has_value());
  EXPECT_EQ(import_size_error(8589934593ull)->text(), "[E_IO] file too large for import: 8589934593 bytes");
}

TEST_F(LibraryFixture, ImportCopiesOutsideFilesUnderTheFirstFreeName) {
  testing::write_text(lib() / "holiday.mp4", "taken");
  fs::create_directory(lib() / "holiday (1).mp4");  // a folder counts as taken too
  const auto source = put_clip(outside, "holiday.MP4");
  // The path is trimmed before use. The stem holiday is then tried in turn: holiday.mp4 is a file,
  // holiday (1).mp4 a folder, so the copy becomes holiday (2).mp4, with the extension in lower
  // case.
  auto r = import_local_file(*state, "  " + source.string() + "\n");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ((*r)["fileName"], "holiday (2).mp4");
  EXPECT_EQ((*r)["title"], "holiday (2)");
  EXPECT_EQ((*r)["filePath"], (lib() / "holiday (2).mp4").string());
  EXPECT_TRUE(fs::exists(source)) << "the user's file stays";
  EXPECT_EQ(saved_index().size(), 1u);
  // The import must leave no partial copy behind in the library, whose folder is read by later
  // scans.
  for (const auto& e : fs::directory_iterator(lib())) EXPECT_FALSE(e.path().string().ends_with(".part"));

  // The stem is cut to 50 characters before the extension is put back, so 60 letters n become 50
  // plus .webm. A stem of spaces only would leave nothing, and untitled takes its place.
  const auto long_name = put_clip(outside, std::string(60, 'n') + ".webm", "webm");
  auto l = import_local_file(*state, long_name.string());
  ASSERT_TRUE(l) << l.error().text();
  EXPECT_EQ((*l)["fileName"], std::string(50, 'n') + ".webm");
  auto blank = import_local_file(*state, put_clip(outside, "   .mp4").string());
  ASSERT_TRUE(blank) << blank.error().text();
  EXPECT_EQ((*blank)["fileName"], "untitled.mp4");
}

TEST_F(LibraryFixture, ImportAddsAllowedFilesInPlace) {
  const auto source = put_clip(downloads, "mine.mp4");
  // Downloads is an allowed root, so the entry points at the source itself and no copy is made;
  // the library folder stays empty to the end.
  auto r = import_local_file(*state, source.string());
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ((*r)["filePath"], source.string());
  auto again = add_local_file(*state, source.string());
  ASSERT_TRUE(again);
  EXPECT_NE((*again)["id"], (*r)["id"]) << "no duplicate check: two entries";
  EXPECT_TRUE(fs::is_empty(lib()));
}

TEST_F(LibraryFixture, ImportAndAddRefusals) {
  testing::write_text(outside / "clip.TXT", "x");
  testing::write_text(outside / "noext", "x");
  fs::create_directories(outside / "x.lnk.y");
  put_clip(outside / "x.lnk.y", "a.mp4");
  testing::write_text(outside / "fake.mp4", "text that only claims to be video");
  struct Case {
    std::string path;
    std::string import_error;
  };
  // Extensions are reported in lower case, and a missing one leaves a bare dot. The .lnk. refusal
  // comes from a folder name, so the whole path is tested, not just the file name. A folder given
  // as the path counts as no file. Only fake.mp4 gets as far as being copied, since its name is
  // acceptable and its content is checked afterwards.
  const Case cases[] = {
      {(outside / "clip.TXT").string(), "[E_FILE_UNSUPPORTED] .txt"},
      {(outside / "noext").string(), "[E_FILE_UNSUPPORTED] ."},
      {(outside / "x.lnk.y" / "a.mp4").string(), "[E_PATH_FORBIDDEN] .lnk."},
      {outside.string(), "[E_FILE_NOT_FOUND]"},
      {(outside / "fake.mp4").string(), "[E_FILE_BAD_HEADER] .mp4"},
  };
  for (const auto& c : cases) {
    auto r = import_local_file(*state, c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().text(), c.import_error) << c.path;
  }
  EXPECT_TRUE(fs::is_empty(lib())) << "the refused copy was deleted again";
  // Comparing the whole list shows that the other four refusals log no warning of their own.
  EXPECT_EQ(messages(log::Level::Warn),
            std::vector<std::string>{"imported copy failed validation and was deleted: [E_FILE_BAD_HEADER] .mp4"});
  auto missing = import_local_file(*state, (outside / "nope.mp4").string());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().text().starts_with("[E_PATH_RESOLVE] ")) << missing.error().text();
  // The same missing file gives different codes: import fails while resolving the path, add
  // answers that the file was not found.
  auto added = add_local_file(*state, (outside / "nope.mp4").string());
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().text(), "[E_FILE_NOT_FOUND]");
}

TEST_F(LibraryFixture, ConcurrentImportsOfOneNameNeverOverwriteEachOther) {
  fs::create_directories(outside / "a");
  fs::create_directories(outside / "b");
  fs::create_directories(outside / "c");
  const fs::path sources[] = {put_clip(outside / "a", "same.mp4"), put_clip(outside / "b", "same.mp4", "webm"),
                              put_clip(outside / "c", "same.mp4", "mov")};
  // webm and mov content under .mp4: the header test passes, sizes differ.
  std::vector<Result<nlohmann::json>> results(3, fail_message("not run"));
  {
    // Leaving this block joins the threads, so all three results are complete before they are read
    // below.
    std::vector<std::jthread> threads;
    for (int i = 0; i < 3; ++i) threads.emplace_back([&, i] { results[i] = import_local_file(*state, sources[i].string()); });
  }
  std::set<std::string> names;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(results[i]) << results[i].error().text();
    names.insert((*results[i])["fileName"].get<std::string>());
    // Comparing each copy with its own source catches a mix-up that the set of names alone would
    // miss.
    EXPECT_EQ(fs::file_size((*results[i])["filePath"].get<std::string>()), fs::file_size(sources[i]));
  }
  EXPECT_EQ(names, (std::set<std::string>{"same.mp4", "same (1).mp4", "same (2).mp4"}));
}

TEST_F(LibraryFixture, ScanAddsNewVideosOnceAndLogsFailures) {
  put_clip(lib(), "one.mp4");
  put_clip(lib(), "two.MKV", "mkv");
  testing::write_text(lib() / "notes.txt", "x");
  testing::write_text(lib() / "bad.mp4", "not a video at all");
  fs::create_directories(lib() / ".staging");
  put_clip(lib() / ".staging", "wip.mp4");
  // Only one.mp4 and two.MKV become entries. notes.txt is passed over without a warning, bad.mp4
  // is tried and logged, and the clip in .staging is not picked up because it lies in a subfolder.
  auto r = scan_local_videos_folder(*state);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 2u);
  std::set<std::string> formats;
  for (const auto& e : *r) formats.insert(e["format"].get<std::string>());
  EXPECT_EQ(formats, (std::set<std::string>{"mp4", "mkv"}));
  EXPECT_EQ(saved_index().size(), 2u);
  EXPECT_EQ(messages(log::Level::Warn), std::vector<std::string>{"❌ Failed to probe: [E_FILE_BAD_HEADER] .mp4"});
  EXPECT_EQ(messages(log::Level::Info).back(), "✅ Scan complete: 2 new files added");

  // With the broken file gone, the second scan meets only known videos, so it must add nothing and
  // say so.
  fs::remove(lib() / "bad.mp4");
  auto again = scan_local_videos_folder(*state);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty());
  EXPECT_EQ(messages(log::Level::Info).back(), "✅ Scan complete: no new files found");
}

TEST_F(LibraryFixture, ScanRunsAtMostFourValidationsAtOnce) {
  for (int i = 0; i < 7; ++i) testing::write_text(lib() / ("v" + std::to_string(i) + ".mp4"), "x");
  std::mutex mu;
  std::condition_variable cv;
  int in_flight = 0, most = 0, ran = 0;
  // Replaces the real validation, so the one-byte files are accepted as they are. The counters are
  // shared between the scan's threads and are touched only under mu.
  ScanValidator validator = [&](const fs::path& file, const auto&, const auto&, const auto&) -> Result<LocalVideo> {
    std::unique_lock lock(mu);
    ++ran;
    most = std::max(most, ++in_flight);
    cv.notify_all();
    // Each waits until four ran together (or a generous safety limit).
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return most >= 4; });
    --in_flight;
    LocalVideo v;
    v.id = file.filename().string();
    v.file_path = file.string();
    return v;
  };
  auto r = scan_local_videos_folder(*state, validator);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->size(), 7u);
  EXPECT_EQ(ran, 7);
  EXPECT_EQ(most, 4);
}

TEST_F(LibraryFixture, ScanKnowsLinkedFilesByTheirCanonicalPath) {
  put_clip(lib(), "real.mp4");
  fs::create_symlink(lib() / "real.mp4", lib() / "link.mp4");
  fs::create_symlink(lib() / "real.mp4", lib() / "other link.mp4");
  int validations = 0;
  // Wraps the real validation to count its runs, so thumbnails are still made and can be counted
  // at the end.
  ScanValidator counting = [&](const fs::path& file, const auto& roots, const auto& tools, const auto& thumbs) {
    ++validations;
    return validate_and_probe_video(file.native(), roots, tools, thumbs);
  };
  // Three names across three scans could give nine validations; the links must be recognised both
  // within one scan and against the entries kept from earlier ones.
  for (int scan = 0; scan < 3; ++scan) ASSERT_TRUE(scan_local_videos_folder(*state, counting));
  EXPECT_EQ(validations, 1) << "one file, whatever number of names it has";
  EXPECT_EQ(saved_index().size(), 1u);
  EXPECT_EQ(thumbnail_count(), 1u) << "no thumbnail of a validation that was never kept";
}

TEST_F(LibraryFixture, ScanOfAMissingFolderRepliesEmpty) {
  // The folder is removed after loading, so the scan itself meets the gap: it answers with an
  // empty list and one warning, not with an error.
  fs::remove_all(lib());
  auto r = scan_local_videos_folder(*state);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());
  ASSERT_EQ(messages(log::Level::Warn).size(), 1u);
  EXPECT_TRUE(messages(log::Level::Warn)[0].starts_with("Failed to read local_videos directory: "));
}

TEST_F(LibraryFixture, DeleteRemovesEntryThumbnailAndOnlyTheFilesItMay) {
  auto imported = import_local_file(*state, put_clip(outside, "copy.mp4").string());
  auto in_place = add_local_file(*state, put_clip(downloads, "mine.mp4").string());
  ASSERT_TRUE(imported && in_place);
  const auto thumb = (*imported)["thumbnail"].get<std::string>();
  ASSERT_TRUE(fs::exists(thumb));

  // The last argument asks for the video file to be deleted too. A copy inside the library goes
  // even when it is false, while the file in Downloads below stays.
  ASSERT_TRUE(delete_local_video(*state, (*imported)["id"].get<std::string>(), false));
  EXPECT_FALSE(fs::exists((*imported)["filePath"].get<std::string>())) << "inside the library: deleted";
  EXPECT_FALSE(fs::exists(thumb));

  ASSERT_TRUE(delete_local_video(*state, (*in_place)["id"].get<std::string>(), false));
  EXPECT_TRUE(fs::exists(downloads / "mine.mp4")) << "the user's own file stays";
  const auto info = messages(log::Level::Info);
  EXPECT_NE(std::find(info.begin(), info.end(),
                      "📦 Keeping user's file on disk (outside library, delete_from_disk=false): " +
                          (downloads / "mine.mp4").string()),
            info.end());
  EXPECT_TRUE(saved_index().empty());

  auto again = add_local_file(*state, (downloads / "mine.mp4").string());
  ASSERT_TRUE(again);
  // The file vanishes before the delete. The entry must still be removable, so the call succeeds
  // and only logs a warning.
  fs::remove(downloads / "mine.mp4");
  ASSERT_TRUE(delete_local_video(*state, (*again)["id"].get<std::string>(), true));
  EXPECT_EQ(messages(log::Level::Warn).back(), "⚠️  Video file not found: " + (downloads / "mine.mp4").string());

  auto missing = delete_local_video(*state, "nope", true);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "[E_VIDEO_NOT_FOUND]");
}

TEST_F(LibraryFixture, DeleteNeverRemovesAFileAnEditedIndexPointsAt) {
  testing::write_text(home / "notes.txt", "precious");
  LocalVideo v;
  v.id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  v.file_path = (home / "notes.txt").string();
  v.thumbnail = (home / "notes.txt").string();
  {
    std::unique_lock lock(state->lock);
    state->library.videos[v.id] = v;
  }
  // Deletion from disk is asked for, and the entry does go, but neither of its two paths may cost
  // the user the file.
  ASSERT_TRUE(delete_local_video(*state, v.id, true));
  EXPECT_EQ(testing::read_text(home / "notes.txt"), "precious");
}

TEST_F(LibraryFixture, FavouriteTogglesAndSaves) {
  auto added = add_local_file(*state, put_clip(downloads, "fav.mp4").string());
  ASSERT_TRUE(added);
  const auto id = (*added)["id"].get<std::string>();
  auto on = toggle_local_video_favorite(*state, id);
  ASSERT_TRUE(on);
  EXPECT_EQ((*on)["isFavorite"], true);
  // The index is read after each toggle, so both directions are shown to reach the file and not
  // only the answer.
  EXPECT_EQ(saved_index()[id]["isFavorite"], true);
  auto off = toggle_local_video_favorite(*state, id);
  EXPECT_EQ((*off)["isFavorite"], false);
  EXPECT_EQ(saved_index()[id]["isFavorite"], false);
  EXPECT_EQ(toggle_local_video_favorite(*state, "nope").error().text(), "[E_VIDEO_NOT_FOUND]");
}

// The index is written from what each entry holds at the save: a change to
// one entry (by any command) shows in the file next to the earlier ones.
TEST_F(LibraryFixture, EveryChangeOfAnEntryReachesTheIndexFile) {
  auto a = add_local_file(*state, put_clip(downloads, "a.mp4").string());
  auto b = add_local_file(*state, put_clip(downloads, "b.mp4").string());
  ASSERT_TRUE(a && b);
  const std::string ida = (*a)["id"], idb = (*b)["id"];
  ASSERT_TRUE(toggle_local_video_favorite(*state, ida));
  // Retitling takes the library itself, not the state around it, and must still trigger a save of
  // its own.
  ASSERT_TRUE(set_video_title(state->library, idb, "renamed"));
  auto index = saved_index();
  EXPECT_EQ(index[ida]["isFavorite"], true);
  EXPECT_EQ(index[idb]["title"], "renamed");
  EXPECT_EQ(index[idb]["isFavorite"], false);

  ASSERT_TRUE(delete_local_video(*state, ida, false));
  ASSERT_TRUE(toggle_local_video_favorite(*state, idb));
  index = saved_index();
  EXPECT_FALSE(index.contains(ida));
  EXPECT_EQ(index[idb]["title"], "renamed");
  EXPECT_EQ(index[idb]["isFavorite"], true);
  // Serialising the entries in memory must give what the file holds, so nothing was lost or left
  // over in either place.
  EXPECT_EQ(nlohmann::json::parse(serialize_library_index(state->library.videos)), index);
}

// The data root on a small file system that a filler has filled up: no
// change of the library can be saved any more.
TEST(LibraryOnAFullDisk, ChangesTheIndexCannotKeepAreAnsweredAsFailedAndUndone) {
  // 1 << 20 is 1 MiB, small enough to fill quickly yet with room for the library and its first
  // entries. The source clips stay in the ordinary home folder, so only the library's own writes
  // run out of space.
  testing::SmallFilesystem small(1 << 20);
  CALYVANE_SKIP_WITHOUT_SMALL_FILESYSTEM(small);
  TempDir home;
  ScopedEnv home_env{"HOME", home.path().string()};
  ScopedEnv config_env{"XDG_CONFIG_HOME", (home / "cfg").string()};
  const auto downloads = home / "Downloads";
  fs::create_directories(downloads);
  for (const char* name : {"kept.mp4", "late.mp4"})
    fs::copy_file(testing::fixture_clips() / "clip.mp4", downloads / name);
  set_user_video_roots({});
  LibraryLoadOptions o;
  o.ffmpeg = "ffmpeg";
  o.ffprobe = "ffprobe";
  auto state = load_local_library(small / "data", o);
  // Added while there is still room, this entry is the baseline that each refused change must
  // leave as it was.
  auto kept = add_local_file(*state, (downloads / "kept.mp4").string());
  ASSERT_TRUE(kept) << kept.error().text();
  const std::string id = (*kept)["id"];
  // Placed before the disk is filled, because the copy needs space; it gives the later scan a new
  // video that it would have to save.
  fs::copy_file(testing::fixture_clips() / "clip.webm", state->library.library_dir / "dropped in.webm");
  ASSERT_GT(small.fill(small / "filler"), 0u);

  const std::string refused = "[E_IO] the library index could not be saved";
  auto late = add_local_file(*state, (downloads / "late.mp4").string());
  ASSERT_FALSE(late) << "answered as added, and gone at the next start";
  EXPECT_EQ(late.error().text(), refused);
  EXPECT_EQ(toggle_local_video_favorite(*state, id).error().text(), refused);
  EXPECT_EQ(set_video_title(state->library, id, "renamed").error().text(), refused);
  // Although deletion from disk is asked for, the failed save must stop it before the video is
  // touched, otherwise the restored entry would point at nothing.
  EXPECT_EQ(delete_local_video(*state, id, true).error().text(), refused);
  EXPECT_EQ(scan_local_videos_folder(*state).error().text(), refused);
  ASSERT_EQ(state->library.videos.size(), 1u) << "every refused change was undone";
  const auto& entry = state->library.videos.at(id);
  EXPECT_FALSE(entry.is_favorite);
  EXPECT_EQ(entry.title, "kept");
  EXPECT_TRUE(fs::exists(downloads / "kept.mp4")) << "a refused delete deletes nothing";

  // What the next start sees is what the answers said.
  fs::remove(small / "filler");
  auto restarted = load_local_library(small / "data", o);
  ASSERT_EQ(restarted->library.videos.size(), 1u);
  // Compares the whole entry as reloaded with the one still in memory; entry is a reference into
  // the first state, which is alive until the test ends.
  EXPECT_EQ(restarted->library.videos.at(id), entry);
  // Pending writes must finish before small and home are destroyed, since this test has no fixture
  // to flush for it.
  flush_json_writes(std::chrono::seconds(5));
}

}  // namespace
}  // namespace calyvane::commands
