/*
 * Exercises the JSON settings store from loading to the flush of its folder. Loading fills a copy
 * in memory that answers the reads; a change alters that copy, renders the whole document and puts
 * it in place of the file, either before the call returns or on another thread. A file that cannot
 * be understood blocks saving but not the use of the store in memory. The tests near the end hold
 * writes or folder flushes at a known point, so that the order of change, write, answer and flush
 * can be observed.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "settings/settings_store.hpp"
#include "support/held_settings_writes.hpp"
#include "support/temp_dir.hpp"

namespace calyvane {
namespace {

using nlohmann::json;
using testing::TempDir;
namespace fs = std::filesystem;

// Gives a test a temporary folder of its own and the path of a settings file in it; the file does
// not exist until a test writes or saves it.
class SettingsStoreTest : public ::testing::Test {
 protected:
  fs::path file() const { return dir / "calyvane-settings.json"; }
  // The text has to be on disk before the store reads it. This uses load and not open, so the
  // store is not shared with another test through open.
  std::shared_ptr<SettingsStore> load_with(std::string_view text) {
    testing::write_text(file(), text);
    return SettingsStore::load(file());
  }
  TempDir dir;
};

// The fallback is for absent keys alone. A value of the wrong type is an error and not a reason to
// use the fallback, so bad settings do not pass unnoticed.
TEST_F(SettingsStoreTest, TypedReadsAbsentNullAndWrongType) {
  auto store = load_with(R"({"theme": 5, "nul": null, "name": "dark", "vol": 80, "neg": -1, "frac": 1.5,
                            "flag": true, "list": [1, 2]})");
  EXPECT_EQ(*store->get_or<std::string>("missing", "dflt"), "dflt");
  EXPECT_EQ(*store->get_or<std::string>("name", "dflt"), "dark");
  EXPECT_EQ(*store->get_or<std::uint32_t>("vol", 0), 80u);
  EXPECT_EQ(*store->get_or<bool>("flag", false), true);
  // Null is a present value: read as an optional it gives "none" and not the fallback "x".
  EXPECT_EQ(*store->get_or<std::optional<std::string>>("nul", "x"), std::nullopt);
  EXPECT_EQ(*store->get_or<json>("nul", json(1)), json(nullptr));
  EXPECT_EQ(*store->get_or<std::vector<int>>("list", {}), (std::vector<int>{1, 2}));

  // Drops the value's type from a result, so that reads of different types fit into one table. A
  // read that succeeds comes out as a success and fails the check in the loop.
  auto err = [](auto r) -> Result<void> {
    if (r) return {};
    return fail(r.error());
  };
  const std::vector<std::pair<Result<void>, const char*>> failures = {
      {err(store->get_or<std::string>("theme", "dark")),
       "[E_STORE_PARSE] theme: invalid type: integer `5`, expected a string"},
      {err(store->get_or<std::string>("nul", "dark")), "[E_STORE_PARSE] nul: invalid type: null, expected a string"},
      {err(store->get_or<bool>("name", false)),
       "[E_STORE_PARSE] name: invalid type: string \"dark\", expected a boolean"},
      {err(store->get_or<std::uint32_t>("neg", 0)), "[E_STORE_PARSE] neg: invalid value: integer `-1`, expected u32"},
      {err(store->get_or<std::uint32_t>("frac", 0)),
       "[E_STORE_PARSE] frac: invalid type: floating point `1.5`, expected u32"},
      {err(store->get_or<std::vector<int>>("flag", {})),
       "[E_STORE_PARSE] flag: invalid type: boolean `true`, expected a sequence"},
  };
  for (const auto& [result, text] : failures) {
    ASSERT_FALSE(result) << text;
    EXPECT_EQ(result.error().text(), text);
  }
}

TEST_F(SettingsStoreTest, AbsentAndNullDiffer) {
  auto store = load_with(R"({"n": null})");
  // An optional holding a JSON null means the key exists with null as its value; an empty optional
  // means there is no such key.
  EXPECT_EQ(store->get("n"), std::optional<json>(nullptr));
  EXPECT_EQ(store->get("absent"), std::nullopt);
  ASSERT_TRUE(store->remove("n"));
  EXPECT_EQ(store->get("n"), std::nullopt);
  // Removing a key is saved straight away, and the emptied store is written as {}.
  EXPECT_EQ(json::parse(testing::read_text(file())), json::object());
}

TEST_F(SettingsStoreTest, SetKeepsEveryOtherKeyAndSavesWholeFile) {
  auto store = load_with(R"({"unknownToUs": {"deep": [1, 2]}, "theme": "dark"})");
  // The store writes the entire document, so keys it knows nothing about must travel through
  // memory unchanged.
  ASSERT_TRUE(store->set("theme", "light"));
  auto on_disk = json::parse(testing::read_text(file()));
  EXPECT_EQ(on_disk, json::parse(R"({"unknownToUs": {"deep": [1, 2]}, "theme": "light"})"));
  // A second load gives the same content, which shows that the file is complete and not only
  // correct in the changed key.
  EXPECT_EQ(SettingsStore::load(file())->snapshot(), on_disk);
  // No temporary file is left beside it.
  size_t entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST_F(SettingsStoreTest, MissingFileGivesEmptyStoreAndFirstSaveCreatesIt) {
  auto store = SettingsStore::load(file());
  // A missing file is the normal first start, unlike a file that exists but cannot be understood,
  // and leaves saving allowed.
  EXPECT_FALSE(store->saves_refused());
  EXPECT_EQ(store->snapshot(), json::object());
  ASSERT_TRUE(store->set("a", 1));
  fs::remove(file());  // deleted while running: memory still answers, next save recreates
  EXPECT_EQ(store->get("a"), json(1));
  ASSERT_TRUE(store->set("b", 2));
  EXPECT_EQ(json::parse(testing::read_text(file())), json::parse(R"({"a":1,"b":2})"));
}

TEST_F(SettingsStoreTest, FirstSaveCreatesTheMissingDataFolder) {
  // Two folder levels are missing here: loading copes with that, and the first save creates both.
  const fs::path nested = dir / "fresh" / "com.calyvane.app" / "calyvane-settings.json";
  auto store = SettingsStore::load(nested);
  ASSERT_TRUE(store->set("session", json::object()));
  EXPECT_TRUE(fs::exists(nested));
}

// Saving over a file that could not be understood would destroy settings that might still be
// rescued by hand, so the store refuses to save.
TEST_F(SettingsStoreTest, UnreadableOrNonObjectFileIsNeverSavedOver) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
  };
  // The array, the number and the null are valid JSON but not an object; the last text breaks off
  // within a string.
  const Case cases[] = {
      {"a folder in its place", [](const fs::path& p) { fs::create_directory(p); }},
      {"array", [](const fs::path& p) { testing::write_text(p, "[]"); }},
      {"number", [](const fs::path& p) { testing::write_text(p, "42"); }},
      {"null", [](const fs::path& p) { testing::write_text(p, "null"); }},
      {"truncated", [](const fs::path& p) { testing::write_text(p, R"({"theme": "da)"); }},
  };
  for (const auto& c : cases) {
    TempDir d;
    const fs::path p = d / "calyvane-settings.json";
    c.make(p);
    // A folder has no text to compare, so for that case the test only checks that it is still a
    // folder.
    const bool was_dir = fs::is_directory(p);
    const std::string before = was_dir ? "" : testing::read_text(p);
    auto store = SettingsStore::load(p);
    EXPECT_TRUE(store->saves_refused()) << c.name;
    auto r = store->set("theme", "light");
    // The caller gets an error although the change itself took effect in memory: the failure
    // concerns the file alone.
    ASSERT_FALSE(r) << c.name;
    EXPECT_NE(r.error().text().find("not saving over it"), std::string::npos) << r.error().text();
    // The value is kept in memory for the run; the file is untouched.
    EXPECT_EQ(store->get("theme"), json("light")) << c.name;
    if (was_dir) {
      EXPECT_TRUE(fs::is_directory(p)) << c.name;
    } else {
      EXPECT_EQ(testing::read_text(p), before) << c.name;
    }
  }
}

// Reading, changing and storing happen as one step inside update. With a separate get and set, two
// threads could read the same count and one increment would vanish.
TEST_F(SettingsStoreTest, UpdateLosesNoConcurrentIncrements) {
  auto store = SettingsStore::load(file());
  // Four threads with 25 increments each must end at exactly 100.
  constexpr int kThreads = 4, kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        auto r = store->update("count", [](std::optional<json> cur) -> Result<std::optional<json>> {
          // The first caller finds no key and starts the count at 1.
          return json(cur ? cur->get<int>() + 1 : 1);
        });
        ASSERT_TRUE(r);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(store->get("count"), json(kThreads * kEach));
  // The file must agree as well, which it would not if an earlier save could land after the last
  // one.
  EXPECT_EQ(json::parse(testing::read_text(file()))["count"], kThreads * kEach);
}

TEST_F(SettingsStoreTest, UpdateErrorOrAbsentResult) {
  auto store = load_with(R"({"k": 1})");
  // An error from the function cancels the update: the text comes back as it is and the old value
  // stays.
  auto failed = store->update("k", [](std::optional<json>) -> Result<std::optional<json>> {
    return fail_coded("E_X", "no");
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "[E_X] no");
  EXPECT_EQ(store->get("k"), json(1));
  // A successful but empty result means that the key is to be removed.
  ASSERT_TRUE(store->update("k", [](std::optional<json>) -> Result<std::optional<json>> { return std::nullopt; }));
  EXPECT_EQ(store->get("k"), std::nullopt);
}

TEST_F(SettingsStoreTest, ReplaceAllNeedsAnObject) {
  auto store = load_with(R"({"a": 1})");
  // The root must remain an object, since a file with an array at the root is refused at the next
  // load.
  EXPECT_FALSE(store->replace_all(json::array()));
  ASSERT_TRUE(store->replace_all(json{{"b", 2}}));
  // Nothing is merged: "a" is gone because the new object does not name it.
  EXPECT_EQ(json::parse(testing::read_text(file())), json::parse(R"({"b":2})"));
}

TEST_F(SettingsStoreTest, InvalidUtf8IsReplacedNotThrown) {
  auto store = SettingsStore::load(file());
  // File names on Linux need not be UTF-8. The lone byte e9 is not valid there, and the JSON
  // library by default throws when asked to write such text.
  ASSERT_TRUE(store->set("lastLocalVideo", std::string("/v/caf\xe9.mp4")));
  auto on_disk = json::parse(testing::read_text(file()));
  // The bytes ef bf bd are the UTF-8 form of the replacement character U+FFFD, which takes the
  // place of the bad byte.
  EXPECT_EQ(on_disk["lastLocalVideo"], "/v/caf\xef\xbf\xbd.mp4");
}

TEST_F(SettingsStoreTest, SaveFailureKeepsValueForNextSave) {
  const fs::path p = dir / "blocked" / "calyvane-settings.json";
  // Loaded while the folder is merely missing, so the store allows saving and the failure below
  // comes from the write itself.
  auto store = SettingsStore::load(p);
  // A plain file where the folder should be: the folder cannot be created.
  testing::write_text(dir / "blocked", "x");
  auto r = store->set("a", 1);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("Failed to save the settings file"), std::string::npos);
  fs::remove(dir / "blocked");
  fs::create_directory(dir / "blocked");
  // The value of the failed save was kept in memory, so this save of "b" also brings "a" to disk.
  ASSERT_TRUE(store->set("b", 2));
  EXPECT_EQ(json::parse(testing::read_text(p)), json::parse(R"({"a":1,"b":2})"));
}

TEST_F(SettingsStoreTest, OpenSharesOneStorePerPath) {
  auto a = SettingsStore::open(file());
  // The extra "." names the same file in another way, and the paths must still be recognised as
  // equal.
  auto b = SettingsStore::open(dir.path() / "." / "calyvane-settings.json");
  ASSERT_TRUE(a && b);
  // Pointers are compared: two separate stores on one path would overwrite each other's changes.
  EXPECT_EQ(a->get(), b->get());
  ASSERT_TRUE((*a)->set("x", 1));
  EXPECT_EQ((*b)->get("x"), json(1));
}

TEST_F(SettingsStoreTest, SetValueSerialises) {
  auto store = SettingsStore::load(file());
  // Takes a C++ value and converts it to JSON on the way in, where the other tests pass JSON
  // directly.
  ASSERT_TRUE(store->set_value("list", std::vector<int>{1, 2}));
  EXPECT_EQ(store->get("list"), json::parse("[1,2]"));
}

TEST_F(SettingsStoreTest, ASetWhoseValueCannotBeSavedIsUndoneAndLaterSavesWork) {
  auto store = load_with(R"({"theme":"dark"})");
  // A limit of 200 bytes lets the small document through and stops the text of 400 characters.
  store->set_max_file_bytes(200);
  auto big = store->set("scene", std::string(400, 'x'));
  ASSERT_FALSE(big);
  EXPECT_TRUE(big.error().text().starts_with("[E_STORE_SERIALIZE] ")) << big.error().text();
  // Undone, unlike after a failed write: a value that can never be rendered within the limit would
  // make all later saves fail too.
  EXPECT_EQ(store->get("scene"), std::nullopt);
  // The theme alone would fit, but the set counts as one change and is taken back together with
  // the scene.
  auto many = store->set_many(json{{"theme", "light"}, {"scene", std::string(400, 'x')}});
  ASSERT_FALSE(many);
  EXPECT_EQ(store->get("theme"), json("dark"));  // every member of the failed set goes back
  ASSERT_TRUE(store->set("theme", "light"));
  EXPECT_EQ(json::parse(testing::read_text(file())), json::parse(R"({"theme":"light"})"));
}

TEST_F(SettingsStoreTest, FileTooDeepOrNotAnObjectIsNotRead) {
  // Brackets nested 200000 deep could exhaust the stack of code that recurses once per level, so
  // the depth has to be limited before such a document is used.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  const std::pair<std::string, const char*> cases[] = {
      {R"({"a":)" + deep + "}", "holds a value that nests deeper than 32 levels"},
      {"[]", "does not hold a JSON object"},
      {"{", "is not valid JSON"},
  };
  for (const auto& [text, why] : cases) {
    auto parsed = SettingsStore::parse_text(text);
    ASSERT_FALSE(parsed) << why;
    EXPECT_EQ(parsed.error(), why);
  }
  // Loading applies the same rules: nothing of the file gets into memory, and saving over it is
  // refused.
  auto store = load_with(cases[0].first);
  EXPECT_TRUE(store->saves_refused());
  EXPECT_EQ(store->get("a"), std::nullopt);
}

TEST_F(SettingsStoreTest, SaveKeepsTheModeWritesThroughLinksAndLeavesReadOnlyFiles) {
  auto mode_of = [](const fs::path& p) {
    // The mask drops the file type and keeps the permission bits along with the set-id and sticky
    // bits.
    struct stat st{};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
  };
  // A new file is the owner's alone; an existing file keeps its mode.
  auto fresh = SettingsStore::load(file());
  ASSERT_TRUE(fresh->set("a", 1));
  EXPECT_EQ(mode_of(file()), 0600u);
  // A save puts a new file in place of the old one, so the mode of the old file has to be carried
  // over; 0640 differs from the 0600 of a fresh file and shows that it was.
  fs::permissions(file(), static_cast<fs::perms>(0640));
  ASSERT_TRUE(fresh->set("a", 2));
  EXPECT_EQ(mode_of(file()), 0640u);

  // Through a link: the target changes, the link stays a link.
  const fs::path real = dir / "elsewhere.json";
  testing::write_text(real, "{}");
  // The link lives in another folder than its target. Replacing the path itself would turn the
  // link into a plain file and leave the target with the old content.
  const fs::path link = dir / "linked" / "calyvane-settings.json";
  fs::create_directories(link.parent_path());
  fs::create_symlink(real, link);
  auto linked = SettingsStore::load(link);
  ASSERT_TRUE(linked->set("b", 1));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
  EXPECT_EQ(json::parse(testing::read_text(real)), json::parse(R"({"b":1})"));

  // A read-only file is the store's write error, and stays as it was.
  fs::permissions(file(), static_cast<fs::perms>(0400));
  auto r = fresh->set("a", 3);
  // The mode is put back before the assertions, because a failing one would leave the test at
  // once.
  fs::permissions(file(), static_cast<fs::perms>(0600));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("the file is read-only"), std::string::npos) << r.error().text();
  // The value 3 was never written; the file still holds the 2 of the last good save.
  EXPECT_EQ(json::parse(testing::read_text(file())), json::parse(R"({"a":2})"));
}

TEST_F(SettingsStoreTest, TemporaryFilesOfKilledSavesAreRemovedAtLoad) {
  testing::write_text(file(), "{}");
  // A temporary file carries the number of the process that writes it, and this is how a leftover
  // is told from a file in use.
  const fs::path stale = dir / "calyvane-settings.json.999999999.tmp";  // no such process
  // The parent process is certainly running and is not this one, so it stands for another program
  // in the middle of a save.
  const fs::path live = dir / ("calyvane-settings.json." + std::to_string(::getppid()) + ".tmp");
  // The middle part is not a process number, so the file is not one of the store's own and must
  // stay.
  const fs::path other = dir / "calyvane-settings.json.notes.tmp";
  for (const auto& p : {stale, live, other}) testing::write_text(p, "{");
  (void)SettingsStore::load(file());
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(live));  // a running writer's file is its own
  EXPECT_TRUE(fs::exists(other));
}

// Stores of several processes on one file (the command-line tool's kind):
// each change is made to the file as it stands, so neither store's save
// writes over the other's keys.
TEST_F(SettingsStoreTest, StoresSharingTheFileKeepEachOthersChanges) {
  testing::write_text(file(), R"({"kept":true})");
  // Switched on only around the two loads: a store takes the setting over when it is loaded, and
  // other tests must not inherit it.
  SettingsStore::share_file_between_processes(true);
  auto first = SettingsStore::load(file());
  auto second = SettingsStore::load(file());
  SettingsStore::share_file_between_processes(false);
  ASSERT_TRUE(first->set("a", 1));
  // The second store was loaded before "a" existed, so it has to take in the file's current
  // content before it saves.
  ASSERT_TRUE(second->set("b", 2));
  ASSERT_TRUE(first->update("a", [](std::optional<json> v) -> Result<std::optional<json>> {
    // The function sees the value 1 and gives 11; a result of -1 would mean that the key had been
    // lost.
    return json(v ? v->get<int>() + 10 : -1);
  }));
  ASSERT_TRUE(second->remove("kept"));
  EXPECT_EQ(json::parse(testing::read_text(file())), json::parse(R"({"a":11,"b":2})"));
  // The update of "a" read the file after "b" was written, so the first store now knows that key
  // as well.
  EXPECT_EQ(first->get("b"), json(2));
}

// The folder flush held up by the test: each flush notes what the settings
// file holds when it starts, then waits for the test to let it go.
class HeldFolderFlush {
 public:
  // The hook captures this object, so no flush may still be running when it goes away; the
  // destructor sees to that.
  explicit HeldFolderFlush(fs::path file) : file_(std::move(file)) {
    // The flusher serves the whole process: what earlier saves left for it
    // is done first.
    (void)SettingsStore::wait_for_folder_flushes(std::chrono::seconds(10));
    // From here on the flusher's thread calls this in place of the real flush.
    SettingsStore::replace_folder_flush([this](const fs::path& folder) {
      std::unique_lock lock(mu_);
      // Reading the file at the start shows which saves the flush covers, as anything in the file
      // by now is included.
      seen_.push_back({folder, testing::read_text(file_)});
      // Waiting gives up the lock, so seen() and release() can be called while a flush is held.
      released_.wait(lock, [&] { return released_flag_; });
    });
  }
  ~HeldFolderFlush() {
    // The order counts: a held flush must be let go before it can be waited for, and the hook may
    // be taken out only once none is running.
    release();
    (void)SettingsStore::wait_for_folder_flushes(std::chrono::seconds(10));
    SettingsStore::replace_folder_flush({});
  }
  void release() {
    std::lock_guard lock(mu_);
    // The flag stays set, so flushes that begin later pass straight through.
    released_flag_ = true;
    released_.notify_all();
  }
  struct Flush {
    fs::path folder;
    std::string file_text;
  };
  // Returns a copy made under the lock, because the flusher's thread may still add entries.
  std::vector<Flush> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  fs::path file_;
  std::mutex mu_;
  std::condition_variable released_;
  bool released_flag_ = false;
  std::vector<Flush> seen_;
};

// A save answers once its file is in place: the folder's flush follows on a
// thread of its own. Saves made while a flush runs get a flush of their own
// that starts after them, and waiting for the flushes waits for that one.
TEST_F(SettingsStoreTest, ASaveAnswersBeforeItsFolderIsFlushedAndEverySaveIsFlushedAfterwards) {
  using namespace std::chrono_literals;
  auto store = load_with("{}");
  HeldFolderFlush flushes(file());
  // Runs on its own thread so that the test can put a time limit on the save.
  auto first = std::async(std::launch::async, [&] { return store->set("n", 1); });
  ASSERT_EQ(first.wait_for(20s), std::future_status::ready) << "the save waited for its folder's flush";
  ASSERT_TRUE(first.get());
  EXPECT_EQ(json::parse(testing::read_text(file())), json::parse(R"({"n":1})"));
  // No flush can finish during these saves, so they have to share one that starts after the last
  // of them.
  for (int n = 2; n <= 4; ++n) ASSERT_TRUE(store->set("n", n));
  // The time runs out because a flush is still due, and this is reported as false.
  EXPECT_FALSE(SettingsStore::wait_for_folder_flushes(50ms));  // held

  flushes.release();
  ASSERT_TRUE(SettingsStore::wait_for_folder_flushes(20s));
  const auto seen = flushes.seen();
  ASSERT_FALSE(seen.empty());
  // Usually one flush for the first save and one for the other three. If the flusher only gets
  // going after all four, a single flush covers them.
  EXPECT_LE(seen.size(), 2u);  // the later saves share one flush
  // The path is made canonical because the temporary folder may itself be reached through a link.
  EXPECT_EQ(seen.back().folder, fs::canonical(dir.path()));
  // The last flush found n at 4, so it began after the last save and covers it.
  EXPECT_EQ(json::parse(seen.back().file_text), json::parse(R"({"n":4})"));
}

// A save in the background: the change is in the store at once, the file is
// written on another thread, and the answer comes once the file holds it.
TEST_F(SettingsStoreTest, ABackgroundSaveChangesAtOnceAndAnswersOnceItsFileIsWritten) {
  using namespace std::chrono_literals;
  auto store = load_with(R"({"kept":1})");
  // Has to exist before the save starts, or the write could pass before it is held.
  testing::HeldSettingsWrites held;
  std::promise<Result<void>> answered;
  auto answer = answered.get_future();
  // The callback fills this and the text below before it sets the promise, so the test may read
  // both once the future has delivered its answer.
  std::thread::id answered_on;
  std::string file_when_answered;
  // Success here only means that the change was accepted; whether it reached the file is told by
  // the callback.
  ASSERT_TRUE(store->set_in_background("n", 1, [&](Result<void> r) {
    answered_on = std::this_thread::get_id();
    file_when_answered = testing::read_text(file());
    answered.set_value(std::move(r));
  }));
  EXPECT_EQ(store->get("n"), json(1));
  ASSERT_TRUE(held.wait_for_held_write(20s)) << "the file is not written on another thread";
  // While the write is held an answer could only be premature, so a short wait is enough.
  EXPECT_EQ(answer.wait_for(100ms), std::future_status::timeout) << "answered before its file was written";
  held.release();
  ASSERT_EQ(answer.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(answer.get());
  EXPECT_NE(answered_on, std::this_thread::get_id());
  EXPECT_EQ(json::parse(file_when_answered), json::parse(R"({"kept":1,"n":1})"));
}

// A background write that comes after a later change's own write leaves the
// later file in place: what is on disk never goes back to an older text.
TEST_F(SettingsStoreTest, AnOlderBackgroundWriteNeverReplacesALaterFile) {
  using namespace std::chrono_literals;
  auto store = load_with("{}");
  std::promise<Result<void>> answered;
  {
    // The scope limits the hold: leaving the block lets the held write go on.
    testing::HeldSettingsWrites held;
    ASSERT_TRUE(store->set_in_background("n", 1, [&](Result<void> r) { answered.set_value(std::move(r)); }));
    ASSERT_TRUE(held.wait_for_held_write(20s));
    ASSERT_TRUE(store->set("n", 2));  // made and written here, after the held one was rendered
    EXPECT_EQ(json::parse(testing::read_text(file())), json::parse(R"({"n":2})"));
  }
  // The older write now resumes, finds a later file in place and leaves it alone. Its answer is
  // still a success, as its change was already in memory when that file was rendered.
  auto answer = answered.get_future();
  ASSERT_EQ(answer.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(answer.get()) << "the later file holds the change";
  // Waits until no write is outstanding; otherwise the last check could read the file too early.
  ASSERT_TRUE(SettingsStore::wait_for_folder_flushes(20s));
  EXPECT_EQ(json::parse(testing::read_text(file())), json::parse(R"({"n":2})"));
}

// What fails before anything is written comes back at once and is never
// answered again; a write that fails is answered with its error, and the
// value stays for the next save.
TEST_F(SettingsStoreTest, BackgroundSaveFailures) {
  using namespace std::chrono_literals;
  int late_answers = 0;
  // Passed to the calls that fail at once; the count shows whether any of them is answered a
  // second time.
  const auto never = [&](Result<void>) { ++late_answers; };

  auto refused = load_with("{not json");
  auto r = refused->set_in_background("a", 1, never);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("not saving over it"), std::string::npos) << r.error().text();
  // As with a plain set on a refused file, the value is kept in memory for the run.
  EXPECT_EQ(refused->get("a"), json(1));

  auto store = load_with(R"({"kept":1})");
  // The stored {"kept":1} takes 10 bytes and fits the limit of 20, while the text of 40 characters
  // does not.
  store->set_max_file_bytes(20);
  r = store->set_in_background("big", std::string(40, 'x'), never);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("[E_STORE_SERIALIZE] ")) << r.error().text();
  EXPECT_FALSE(store->get("big"));
  // The usual limit is restored so that the next failure can only come from the update function.
  store->set_max_file_bytes(SettingsStore::kMaxFileBytes);
  r = store->update_in_background("kept", [](std::optional<json>) -> Result<std::optional<json>> {
    return fail_message("no");
  }, never);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "no");
  // An answer wrongly queued would have arrived by the end of this wait, so the count is checked
  // only afterwards.
  ASSERT_TRUE(SettingsStore::wait_for_folder_flushes(20s));
  EXPECT_EQ(late_answers, 0);

  const fs::path p = dir / "blocked" / "calyvane-settings.json";
  // Loaded before the obstacle is created, so the store sees a missing file and accepts the
  // change; the trouble appears only in the write.
  auto blocked = SettingsStore::load(p);
  testing::write_text(dir / "blocked", "x");  // a plain file where the folder should be
  std::promise<Result<void>> answered;
  ASSERT_TRUE(blocked->set_in_background("a", 1, [&](Result<void> w) { answered.set_value(std::move(w)); }));
  auto answer = answered.get_future();
  ASSERT_EQ(answer.wait_for(20s), std::future_status::ready);
  auto written = answer.get();
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().text().find("Failed to save the settings file"), std::string::npos);
  fs::remove(dir / "blocked");
  fs::create_directory(dir / "blocked");
  // The answer of the failed write did not discard "a", so the next save writes both keys.
  ASSERT_TRUE(blocked->set("b", 2));
  EXPECT_EQ(json::parse(testing::read_text(p)), json::parse(R"({"a":1,"b":2})"));
}

// A program that ends waits for the saves still being written.
TEST_F(SettingsStoreTest, WaitingForTheFolderFlushesWaitsForBackgroundSaves) {
  using namespace std::chrono_literals;
  auto store = load_with("{}");
  {
    testing::HeldSettingsWrites held;
    ASSERT_TRUE(store->set_in_background("n", 1, [](Result<void>) {}));
    ASSERT_TRUE(held.wait_for_held_write(20s));
    // Despite its name the wait covers background writes too: the write is held, so no flush has
    // followed it yet and the time runs out.
    EXPECT_FALSE(SettingsStore::wait_for_folder_flushes(50ms));
  }
  // With the hold gone, the wait succeeds only after the file has been written, so the check below
  // needs no callback.
  ASSERT_TRUE(SettingsStore::wait_for_folder_flushes(20s));
  EXPECT_EQ(json::parse(testing::read_text(file())), json::parse(R"({"n":1})"));
}

}  // namespace
}  // namespace calyvane
