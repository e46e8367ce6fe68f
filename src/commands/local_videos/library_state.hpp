#pragma once
// The local video library as the application holds it: the library record
// (folders, index path, the ffmpeg tools found at start, the entries) behind
// a read-write lock, the load of the index at start with its migrations,
// clean-up and quarantine of a damaged file, and saving.
//
// Locking: readers take `lock` shared, changes take it exclusively and save
// the index before releasing it. `roots_lock` serialises the two folder
// commands, `scan_lock` serialises scans; no code path holds two of them.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "commands/local_videos/local_video.hpp"
#include "core/error.hpp"

namespace calyvane::commands {

inline constexpr std::string_view kLocalVideosTarget = "LOCAL_VIDEOS";
inline constexpr std::string_view kLibraryFolderName = "local_videos";
inline constexpr std::string_view kThumbnailsFolderName = "thumbnails";
inline constexpr std::string_view kIndexFileName = "local_videos_index.json";
inline constexpr std::string_view kStagingFolderName = ".staging";
// The hidden name an import copies to before the copy gets its own:
// ".<uuid>.<pid>.import.part", the writer's process id included so that a
// start can tell a copy cut short by a kill from one still being written.
inline constexpr std::string_view kImportPartSuffix = ".import.part";

struct FfmpegTools {
  std::filesystem::path ffmpeg;
  std::filesystem::path ffprobe;
};

struct LocalLibrary {
  std::filesystem::path library_dir;
  std::filesystem::path thumbnails_dir;
  std::filesystem::path index_path;
  std::optional<FfmpegTools> tools;
  LocalVideoMap videos;
  // Set when an index that exists could be neither read nor moved aside:
  // the library then runs from memory and never writes over that file.
  bool saves_held = false;
  // The index text of the last save, entry by entry (see LibraryIndexText).
  LibraryIndexText index_text;
};

struct LocalVideosState {
  static constexpr std::string_view kManagedStateName = "LocalVideosState";

  std::shared_mutex lock;  // guards `library`
  LocalLibrary library;
  std::mutex roots_lock;
  std::mutex scan_lock;
};

// ffmpeg, then ffprobe, by the helper-program search; the first failure.
Result<FfmpegTools> find_ffmpeg_tools();

struct LibraryLoadOptions {
  // The ffmpeg and ffprobe that setup deployed or found; used when both are
  // there, otherwise `find_tools` is asked.
  std::optional<std::filesystem::path> ffmpeg;
  std::optional<std::filesystem::path> ffprobe;
  std::function<Result<FfmpegTools>()> find_tools = find_ffmpeg_tools;
};

// Builds the library under the local data root (made canonical once, so
// every path the library stores and compares has one form). Never fails.
std::shared_ptr<LocalVideosState> load_local_library(const std::filesystem::path& local_root,
                                                     const LibraryLoadOptions& options = {});

// How long a change waits for its index to reach the disk.
inline constexpr std::chrono::seconds kIndexSaveLimit{10};

// Writes the whole index now (through the background JSON writer, in order
// with its other writes) and answers whether it reached the disk: a change
// the index cannot keep is answered as failed ("[E_IO] ...") and its caller
// puts the library back as it was, rather than answering success and
// losing it at the next start. Saves held back (an index that could not be
// read at start) fail the same way. The caller holds the write lock.
Result<void> save_library_index(LocalLibrary& library);

// Inserts (or replaces) the entry under its id and saves; when the save
// fails the library is left as it was before.
Result<void> insert_library_entry(LocalLibrary& library, LocalVideo video);

// Deletes a thumbnail the library made for an entry that was never kept;
// only the thumbnails folder's own "<id>.jpg" names are touched.
void remove_unkept_thumbnail(const std::filesystem::path& thumbnails_dir, const LocalVideo& video);

// The thumbnail file an entry may own: the thumbnails folder joined with
// "<id>.jpg", only for an id in UUID form. Nothing the index says is ever
// deleted outside that name.
std::optional<std::filesystem::path> owned_thumbnail_path(const LocalLibrary& library, std::string_view id);

// The lower-cased extension of a path without its dot; none when the path
// has no extension or it is not valid UTF-8.
std::optional<std::string> lowercase_extension(const std::filesystem::path& path);

}  // namespace calyvane::commands
