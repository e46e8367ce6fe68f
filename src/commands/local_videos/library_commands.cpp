// Listing, delete, favourite and the folder and ffmpeg-check commands.
#include <fmt/format.h>

#include "commands/local_videos/local_videos.hpp"
#include "commands/local_videos/path_checks.hpp"
#include "core/utf8.hpp"
#include "logging/log.hpp"
#include "platform/file_browser.hpp"
#include "platform/known_folders.hpp"
#include "platform/process.hpp"

namespace calyvane::commands {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds kVersionCheckLimit{10};

nlohmann::json entry_json(const LocalVideo& v) { return nlohmann::json(local_video_json(v)); }

// Whether a stored path may be deleted at all: the index can be edited by
// hand, so only a regular file (not a link) with a video extension goes.
bool deletable_video_file(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(file, ec))) return false;
  auto ext = lowercase_extension(file);
  return ext && is_video_extension(*ext);
}

// Resolves both sides, so links and ".." cannot make a file look inside or outside wrongly. If
// either path cannot be resolved, for instance because the file is gone, the answer is false.
bool inside_library(const fs::path& file, const fs::path& library_dir) {
  auto f = canonical_path(file);
  auto lib = canonical_path(library_dir);
  return f && lib && path_within(*f, *lib);
}

// Returns nothing because the entry has already left the saved index when this runs: trouble with
// the file is logged and the removal still stands.
void delete_video_file(const std::string& file_path) {
  const fs::path file(file_path);
  std::error_code ec;
  // Looks at the link itself, so a dangling link counts as present and reaches the refusal below
  // instead of being reported as missing.
  if (!fs::exists(fs::symlink_status(file, ec))) {
    log::warnf(kLocalVideosTarget, "⚠️  Video file not found: {}", file_path);
    return;
  }
  if (!deletable_video_file(file)) {
    log::warnf(kLocalVideosTarget, "⚠️  Failed to delete video file: {} - {}", file_path,
               "not a video file of the library");
    return;
  }
  if (fs::remove(file, ec)) {
    log::infof(kLocalVideosTarget, "✅ Deleted video file: {}", file_path);
  } else {
    // `remove` gives false without an error code when the file vanished after the checks above,
    // hence the fixed text.
    log::warnf(kLocalVideosTarget, "⚠️  Failed to delete video file: {} - {}", file_path,
               ec ? ec.message() : std::string("not found"));
  }
}

}  // namespace

// Copies the map under the lock and builds the JSON from the copy, so a large library does not
// hold up writers while it is converted.
Result<nlohmann::json> get_all_local_videos(LocalVideosState& state) {
  LocalVideoMap copy;
  {
    std::shared_lock lock(state.lock);
    copy = state.library.videos;
  }
  auto out = nlohmann::json::object();
  // The JSON library throws on invalid UTF-8 when it writes text out, so a damaged id is repaired
  // here.
  for (const auto& [id, video] : copy) out[utf8::make_lossy(id)] = entry_json(video);
  return out;
}

Result<nlohmann::json> delete_local_video(LocalVideosState& state, std::string_view id, bool delete_from_disk) {
  std::unique_lock lock(state.lock);
  LocalLibrary& library = state.library;
  // `extract` unlinks the entry without destroying it. The node keeps it alive, so `video` stays
  // valid after the map has let go, and the same node can be put back if the save fails.
  auto node = library.videos.extract(std::string(id));
  if (!node) return fail_coded("E_VIDEO_NOT_FOUND", "");
  const LocalVideo& video = node.mapped();
  log::infof(kLocalVideosTarget, "🗑️  Removing video from library: {} ({})", video.title, video.id);

  // The index forgets the entry before its files go: should the index not
  // take the change, the entry stays whole.
  if (auto saved = save_library_index(library); !saved) {
    library.videos.insert(std::move(node));
    return std::unexpected(saved.error());
  }

  // A file inside the library folder is deleted whatever the flag says; `delete_from_disk` only
  // decides for files elsewhere.
  if (delete_from_disk || inside_library(video.file_path, library.library_dir)) {
    delete_video_file(video.file_path);
  } else {
    log::infof(kLocalVideosTarget, "📦 Keeping user's file on disk (outside library, delete_from_disk=false): {}",
               video.file_path);
  }

  if (video.thumbnail) {
    // The path is built from the entry's id, not from its stored `thumbnail` text, so a
    // hand-edited index cannot point this delete at another file.
    if (auto thumb = owned_thumbnail_path(library, node.key())) {
      std::error_code ec;
      if (fs::exists(fs::symlink_status(*thumb, ec))) {
        if (fs::remove(*thumb, ec)) {
          log::debugf(kLocalVideosTarget, "✅ Deleted thumbnail: {}", display_path(*thumb));
        } else {
          log::warnf(kLocalVideosTarget, "⚠️  Failed to delete thumbnail: {} - {}", display_path(*thumb),
                     ec.message());
        }
      }
    }
  }

  log::info(kLocalVideosTarget, "✅ Removed from library");
  return nlohmann::json(nullptr);
}

Result<nlohmann::json> toggle_local_video_favorite(LocalVideosState& state, std::string_view id) {
  std::unique_lock lock(state.lock);
  auto it = state.library.videos.find(std::string(id));
  if (it == state.library.videos.end()) return fail_coded("E_VIDEO_NOT_FOUND", "");
  it->second.is_favorite = !it->second.is_favorite;
  if (auto saved = save_library_index(state.library); !saved) {
    // Flipping a second time restores the old value, so memory keeps matching the index on disk.
    it->second.is_favorite = !it->second.is_favorite;
    return std::unexpected(saved.error());
  }
  return entry_json(it->second);
}

Result<nlohmann::json> get_local_videos_folder(LocalVideosState& state) {
  std::shared_lock lock(state.lock);
  return nlohmann::json(utf8::make_lossy(state.library.library_dir.native()));
}

Result<nlohmann::json> open_local_videos_folder(LocalVideosState& state) {
  // Copied out so that the lock is not held while the file browser is being started.
  fs::path folder;
  {
    std::shared_lock lock(state.lock);
    folder = state.library.library_dir;
  }
  if (auto r = platform::open_in_explorer(folder.native()); !r) return fail_coded("E_OPEN_FOLDER", r.error().text());
  return nlohmann::json(nullptr);
}

Result<nlohmann::json> show_in_explorer(std::string_view path) {
  CALYVANE_TRY_VOID(reject_unsafe_path(path));
  const fs::path given(path);
  std::error_code ec;
  // Any other error in reading the status is also reported as not found.
  if (fs::status(given, ec).type() == fs::file_type::not_found || ec) return fail_coded("E_FILE_NOT_FOUND", "");
  auto canonical = canonical_path(given);
  if (!canonical) return fail_coded("E_PATH_RESOLVE", canonical.error().message());
  // The literal is two backslashes, the start of a network path.
  if (display_path(*canonical).starts_with("\\\\")) return fail_coded("E_PATH_FORBIDDEN", "");
  auto profile = platform::known_folder(platform::KnownFolder::Profile);
  if (!profile) return fail_coded("E_SYSTEM_DIR", "");
  // The profile folder is resolved like the item; comparing a resolved path with an unresolved one
  // would fail for a profile reached through a link.
  auto profile_canonical = canonical_path(*profile);
  if (!profile_canonical) return fail_coded("E_PATH_RESOLVE", profile_canonical.error().message());
  if (!path_within(*canonical, *profile_canonical)) return fail_coded("E_PATH_OUTSIDE_ROOTS", "");
  if (auto r = platform::show_item_in_file_browser(*canonical); !r) return fail_coded("E_OPEN_FOLDER", r.error().text());
  return nlohmann::json(nullptr);
}

Result<nlohmann::json> check_ffmpeg_available(LocalVideosState& state) {
  // The tools are copied under the read lock and the check runs without it,
  // so a slow or stuck ffmpeg never holds up a change of the library.
  std::optional<FfmpegTools> tools;
  {
    std::shared_lock lock(state.lock);
    tools = state.library.tools;
  }
  if (!tools) return nlohmann::json(false);
  platform::RunOptions options;
  options.time_limit = kVersionCheckLimit;
  auto run = platform::run_process(platform::ProcessSpec{tools->ffmpeg, {"-version"}, {}, {}}, options);
  // A run that could not be carried out and an ffmpeg that exits with failure both answer false,
  // not an error.
  return nlohmann::json(run.has_value() && run->status.success());
}

}  // namespace calyvane::commands
