// Imports and scans ended by SIGKILL in the middle of their work (the real
// code in a process of its own, calyvane_library_worker), then a start: what
// the kills left behind is gone, and the library is whole.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <thread>

#include "commands/local_videos/local_videos.hpp"
#include "commands/local_videos/path_checks.hpp"
#include "core/uuid.hpp"
#include "platform/process.hpp"
#include "services/json_writer.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/video_clips.hpp"

namespace calyvane::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::TempDir;

fs::path library_worker() { return fs::path(CALYVANE_BINARY_DIR) / "calyvane_library_worker"; }

std::vector<fs::path> folder_entries(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) out.push_back(it->path());
  return out;
}

// Whether a running process names the folder on its command line (the
// worker, or an ffprobe or ffmpeg its guard has not ended yet).
bool some_process_works_in(const fs::path& folder) {
  const std::string needle = folder.string();
  for (const auto& proc : folder_entries("/proc")) {
    const std::string pid = proc.filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(proc / "cmdline", std::ios::binary);
    std::string cmdline;
    try {
      cmdline.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
      continue;  // it ended between the open and the read
    }
    if (cmdline.find(needle) != std::string::npos) return true;
  }
  return false;
}

struct LibraryKills : ::testing::Test {
  TempDir home;
  ScopedEnv home_env{"HOME", home.path().string()};
  ScopedEnv config_env{"XDG_CONFIG_HOME", (home / "cfg").string()};
  fs::path root = home / "data";
  fs::path outside = home / "elsewhere";

  fs::path lib() const { return root / "local_videos"; }
  fs::path thumbs() const { return root / "thumbnails"; }

  bool has_file(const fs::path& folder, const std::function<bool(const fs::path&)>& match) const {
    for (const auto& f : folder_entries(folder)) {
      std::error_code ec;
      if (match(f) && fs::file_size(f, ec) > 0 && !ec) return true;
    }
    return false;
  }

  // Runs the worker until `moment` holds (or it ends by itself), then kills
  // it with everything it started. Answers whether the kill came mid-way.
  bool kill_when(std::vector<std::string> args, const std::function<bool()>& moment) {
    args.insert(args.begin(), root.string());
    auto worker = platform::start_process(platform::ProcessSpec{library_worker(), args, {}, {}}, {});
    if (!worker) {
      ADD_FAILURE() << "the worker did not start: " << worker.error().message;
      return false;
    }
    bool caught = false;
    for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
      if (moment()) {
        worker->kill_group();
        caught = true;
        break;
      }
      if (worker->try_wait()) break;
      std::this_thread::sleep_for(1ms);
    }
    worker->kill_group();
    (void)worker->wait(10s);
    // The guards of its ffprobe and ffmpeg end them once the worker is gone.
    for (int i = 0; i < 1000 && some_process_works_in(home.path()); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(some_process_works_in(home.path()));
    return caught;
  }
};

TEST_F(LibraryKills, ImportsAndScansKilledMidWayLeaveNothingBehindAfterTheNextStart) {
  fs::create_directories(outside);
  fs::create_directories(lib());
  // A real clip with a long tail, so the copy takes a while.
  const fs::path big = outside / "big.mkv";
  fs::copy_file(testing::fixture_clips() / "clip.mkv", big);
  fs::resize_file(big, 32u << 20);
  const auto import_part = [](const fs::path& f) { return f.filename().string().ends_with(".import.part"); };
  const auto thumbnail = [](const fs::path& f) { return f.extension() == ".jpg"; };

  int copies_cut = 0;
  for (int i = 0; i < 2; ++i) {
    if (kill_when({"import", big.string()}, [&] { return has_file(lib(), import_part); })) ++copies_cut;
  }
  EXPECT_TRUE(kill_when({"import", big.string()}, [&] { return has_file(thumbs(), thumbnail); }));
  for (const char* name : {"a.mp4", "b.webm", "c.gif"})
    fs::copy_file(testing::fixture_clips() / (std::string("clip.") + fs::path(name).extension().string().substr(1)),
                  lib() / name);
  for (int i = 0; i < 2; ++i) {
    for (const auto& t : folder_entries(thumbs())) fs::remove(t);  // so the next thumbnail marks the next kill
    EXPECT_TRUE(kill_when({"scan"}, [&] { return has_file(thumbs(), thumbnail); }));
  }
  if (copies_cut == 0) std::cerr << "note: every copy finished before its kill (a file system that clones)\n";

  set_user_video_roots({});
  LibraryLoadOptions o;
  o.ffmpeg = "ffmpeg";
  o.ffprobe = "ffprobe";
  auto state = load_local_library(root, o);
  for (const auto& f : folder_entries(lib())) {
    EXPECT_FALSE(import_part(f)) << "an import copy cut short: " << f;
    EXPECT_FALSE(f.filename().string().ends_with(".tmp")) << f;
  }
  for (const auto& f : folder_entries(root)) EXPECT_FALSE(f.filename().string().ends_with(".tmp")) << f;
  EXPECT_FALSE(fs::exists(lib() / kStagingFolderName));
  for (const auto& t : folder_entries(thumbs()))
    EXPECT_TRUE(state->library.videos.contains(t.stem().string())) << "a thumbnail of no entry: " << t;

  // The library is whole: a scan takes in every video there, each with its
  // thumbnail.
  auto scanned = scan_local_videos_folder(*state);
  ASSERT_TRUE(scanned) << scanned.error().text();
  std::size_t videos = 0;
  for (const auto& f : folder_entries(lib())) videos += fs::is_regular_file(f) ? 1 : 0;
  EXPECT_EQ(state->library.videos.size(), videos);
  EXPECT_EQ(folder_entries(thumbs()).size(), videos);
  flush_json_writes(5s);
}

}  // namespace
}  // namespace calyvane::commands
