/*
 * Loads the library of local videos from its index file at start and saves it after changes. The
 * load fixes the folder paths, clears leftovers of earlier runs, finds the tools and then reads
 * the index, repairing or dropping entries as needed. A damaged or unreadable index is never
 * silently replaced: it is moved or copied aside, or `saves_held` blocks saving for the session.
 * Later changes are made in memory first and undone if the save fails. Nothing here locks
 * `state.lock`, so callers that share the library must hold it.
 */
#include "commands/local_videos/library_state.hpp"

#include <ctime>

#include <fmt/format.h>

#include "commands/local_videos/path_checks.hpp"
#include "core/text_case.hpp"
#include "core/utf8.hpp"
#include "core/uuid.hpp"
#include "logging/log.hpp"
#include "platform/files.hpp"
#include "services/json_writer.hpp"
#include "services/ytdlp/ytdlp_locate.hpp"

namespace calyvane::commands {

namespace fs = std::filesystem;

namespace {

// The highest suffix; together with the name without a suffix this makes 100 names for one time
// stamp.
constexpr int kQuarantineCounterLimit = 99;

// Local time to the second, 15 characters, which leaves ample room in `buf`.
std::string quarantine_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &local);
  return buf;
}

// The first free name beside the index; none when all 100 are taken (the
// damaged file then stays where it is and saves are held back).
std::optional<fs::path> quarantine_target(const fs::path& index) {
  const std::string stamp = quarantine_stamp();
  std::error_code ec;
  fs::path candidate = index.native() + ".corrupt-" + stamp;
  // Looks at the link itself, so a dangling link also counts as a taken name.
  if (!fs::exists(fs::symlink_status(candidate, ec))) return candidate;
  // Reached when the same second already has a file: the names then run from "-1" to "-99" after
  // the stamp.
  for (int n = 1; n <= kQuarantineCounterLimit; ++n) {
    candidate = index.native() + ".corrupt-" + stamp + "-" + std::to_string(n);
    if (!fs::exists(fs::symlink_status(candidate, ec))) return candidate;
  }
  return std::nullopt;
}

// Moves the damaged index aside; true when it is out of the way.
bool quarantine_index(const fs::path& index) {
  auto target = quarantine_target(index);
  if (!target) {
    log::error(kLocalVideosTarget, "Could not quarantine corrupt index: every quarantine name is taken");
    return false;
  }
  // The name was free when it was looked up but may have been taken since; a rename that never
  // replaces fails then, instead of destroying an earlier quarantined file.
  if (auto ec = platform::rename_no_replace(index, *target)) {
    log::errorf(kLocalVideosTarget, "Could not quarantine corrupt index: {}", ec.message());
    return false;
  }
  log::warnf(kLocalVideosTarget, "Corrupt index moved to {} (library starts empty)", display_path(*target));
  return true;
}

// Turns an exception from rendering into "no text", so callers leave the index on disk as it is
// instead of writing something incomplete.
std::optional<std::string> library_index_text(LocalLibrary& library) {
  try {
    return library.index_text.render(library.videos);
  } catch (const std::exception& e) {
    log::errorf(kLocalVideosTarget, "Ошибка сериализации индекса локальных видео: {}", e.what());
    return std::nullopt;
  }
}

// The load's own clean-up needs no answer: should it not reach the disk, the
// next start simply does it again.
void queue_index_save(LocalLibrary& library) {
  // While saves are held, the file on disk is the only full record of the library and must not be
  // replaced.
  if (library.saves_held) return;
  if (auto text = library_index_text(library)) enqueue_json_write(library.index_path, std::move(*text));
}

std::string format_of(const std::string& file_path) {
  return lowercase_extension(fs::path(file_path)).value_or("mp4");
}

// Steps 6 to 9 of the load: migrations and entries whose files are gone.
void clean_loaded_index(LocalLibrary& library) {
  std::size_t migrated = 0;
  for (auto& [id, video] : library.videos) {
    bool changed = false;
    auto shown = display_path_text(video.file_path);
    if (shown != video.file_path) {
      video.file_path = std::move(shown);
      changed = true;
    }
    // "mp4" is looked at again because it is also the fallback of `format_of`: "clip.webm" stored
    // as "mp4" becomes "webm", while a stored "mkv" is left alone. This follows the path step,
    // since the extension is read from the updated path.
    if (video.format.empty() || video.format == "mp4") {
      auto format = format_of(video.file_path);
      if (format != video.format) {
        log::debugf(kLocalVideosTarget, "Migrating format for {}: {} -> {}", id, video.format, format);
        video.format = std::move(format);
        changed = true;
      }
    }
    // Counts entries, not fields: one with both a new path and a new format adds 1.
    if (changed) ++migrated;
  }

  std::size_t dropped = 0;
  // No step in the loop header, because `erase` already hands back the next entry.
  for (auto it = library.videos.begin(); it != library.videos.end();) {
    const fs::path file(it->second.file_path);
    std::error_code ec;
    const bool exists = fs::exists(file, ec);
    // An entry is dropped only when its folder is there and the file is not. With an external
    // drive unplugged the folder is missing as well, so the entry survives until the drive
    // returns. A bare file name has no parent and is kept too.
    const bool parent_exists = file.has_parent_path() && fs::exists(file.parent_path(), ec);
    if (exists || !parent_exists) {
      ++it;
      continue;
    }
    if (it->second.thumbnail) {
      // Done before the erase, as the id used here belongs to the entry that the erase destroys.
      if (auto thumb = owned_thumbnail_path(library, it->first); thumb && fs::exists(*thumb, ec)) {
        if (!fs::remove(*thumb, ec) && ec) {
          log::warnf(kLocalVideosTarget, "⚠️  Failed to delete orphan thumbnail {}: {}", display_path(*thumb),
                     ec.message());
        }
      }
    }
    it = library.videos.erase(it);
    ++dropped;
  }

  if (migrated > 0) log::infof(kLocalVideosTarget, "✅ Migrated path/format fields for {} index entries", migrated);
  if (dropped > 0) log::infof(kLocalVideosTarget, "🧹 Dropped {} index entries whose files are gone", dropped);
  // One save covers both the migrated and the dropped entries.
  if (migrated > 0 || dropped > 0) queue_index_save(library);
}

// Entries dropped for an unreadable value are gone from the index the load
// writes back, so the file as it was is kept beside it first (under a
// quarantine name); without that copy nothing is written over it.
void keep_copy_of_index(LocalLibrary& library, std::string_view text) {
  auto target = quarantine_target(library.index_path);
  if (!target || !platform::write_file_atomically(*target, text)) {
    log::errorf(kLocalVideosTarget, "Could not keep a copy of the library index with unreadable entries");
    // Makes the `queue_index_save` that follows in `read_index` do nothing, so the original file
    // outlives the session.
    library.saves_held = true;
    return;
  }
  log::warnf(kLocalVideosTarget, "Library index with unreadable entries copied to {}", display_path(*target));
}

// Reads the index into the library. True when what the folders hold may be
// judged by it: the index was read (or there is none yet).
bool read_index(LocalLibrary& library) {
  auto text = platform::read_whole_file(library.index_path);
  if (!text) {
    // No index yet is the normal first start: the library is empty, saves are allowed, and any
    // UUID-named thumbnails already there belong to no entry.
    if (text.error() == std::errc::no_such_file_or_directory) return true;
    log::errorf(kLocalVideosTarget, "?? Failed to read library index {}: {}", display_path(library.index_path),
                text.error().message());
    // The file may be intact and only unreadable for now, so an empty library must not be saved
    // over it.
    library.saves_held = true;
    return false;
  }
  auto parsed = parse_library_index(*text);
  if (!parsed) {
    log::errorf(kLocalVideosTarget,
                "?? Library index is corrupt ({}). Quarantining it instead of leaving it to be overwritten.",
                parsed.error());
    // Once the damaged file is moved aside, a new index may be written in its place. The answer is
    // false either way: judged by the empty map, each UUID-named thumbnail would look unreferenced
    // and be deleted.
    if (!quarantine_index(library.index_path)) library.saves_held = true;
    return false;
  }
  library.videos = std::move(parsed->videos);
  for (const auto& [id, why] : parsed->dropped)
    log::warnf(kLocalVideosTarget, "⚠️  Dropped library entry {} with an unreadable value: {}", id, why);
  if (!parsed->dropped.empty()) {
    // The copy must come before the save, which writes an index without the dropped entries.
    keep_copy_of_index(library, *text);
    queue_index_save(library);
  }
  clean_loaded_index(library);
  return true;
}

// ".<uuid>.<pid>.import.part": the pid, or none for a name of another form
// (an older version's ".<uuid>.import.part" has no writer to ask about).
std::optional<long> import_part_writer(std::string_view name) {
  // The caller has already matched the suffix, so there is enough text to cut. From ".<uuid>.4321"
  // the last dot leaves "4321"; in ".<uuid>" the last dot is the first character, which means no
  // pid.
  name.remove_suffix(kImportPartSuffix.size());
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  // Checked before `stol`, which throws on text without digits; ten digits also fit a 64-bit
  // `long`.
  const std::string_view digits = name.substr(dot + 1);
  if (digits.empty() || digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  return std::stol(std::string(digits));
}

// Copies an import left behind when it was killed: hidden, full-size, and
// never looked at by a scan. One whose writer still runs is left to it.
void remove_stale_import_parts(const fs::path& library_dir) {
  std::error_code ec;
  std::size_t removed = 0;
  for (fs::directory_iterator it(library_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    if (!name.starts_with(".") || !name.ends_with(kImportPartSuffix)) continue;
    // A part with this process's own id is removed as well: the library is still being loaded, so
    // it must come from an earlier process that had the same number.
    if (auto pid = import_part_writer(name);
        pid && *pid != platform::current_process_id() && platform::process_exists(*pid)) {
      continue;
    }
    // A separate code, because an error left in `ec` by a failed removal would end the loop.
    std::error_code rm;
    if (fs::remove(it->path(), rm)) ++removed;
  }
  if (removed > 0) log::infof(kLocalVideosTarget, "🧹 Removed {} unfinished import copies", removed);
}

// Thumbnails of entries that never made it into the index (a scan or import
// killed after the thumbnail, a failed save) or left it without their file.
void remove_unreferenced_thumbnails(const LocalLibrary& library) {
  std::error_code ec;
  std::size_t removed = 0;
  for (fs::directory_iterator it(library.thumbnails_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& file = it->path();
    if (file.extension() != ".jpg") continue;
    const std::string id = file.stem().native();
    // Only names of the form "<uuid>.jpg" that match no entry go on to deletion; other files in
    // the folder are left alone.
    if (!is_uuid_text(id) || library.videos.contains(id)) continue;
    std::error_code type_ec;
    if (!fs::is_regular_file(fs::symlink_status(file, type_ec))) continue;
    std::error_code rm;
    if (fs::remove(file, rm)) ++removed;
  }
  if (removed > 0) log::infof(kLocalVideosTarget, "🧹 Removed {} thumbnails no entry refers to", removed);
}

}  // namespace

// Gives "mp4" for "Clip.MP4". A name without an extension, one ending in a bare dot, or an
// extension that is not valid UTF-8 gives none.
std::optional<std::string> lowercase_extension(const fs::path& path) {
  const std::string ext = path.extension().native();
  if (ext.size() <= 1 || !utf8::is_valid(ext)) return std::nullopt;
  return lowercase_unicode(std::string_view(ext).substr(1));
}

// Gives both tools or an error, so `tools` never holds ffmpeg without ffprobe from here.
Result<FfmpegTools> find_ffmpeg_tools() {
  CALYVANE_TRY(auto ffmpeg, find_helper_tool("ffmpeg"));
  CALYVANE_TRY(auto ffprobe, find_helper_tool("ffprobe"));
  return FfmpegTools{std::move(ffmpeg), std::move(ffprobe)};
}

std::optional<fs::path> owned_thumbnail_path(const LocalLibrary& library, std::string_view id) {
  // The id can come from a hand-edited index; one such as "../x" would otherwise name a file
  // outside the thumbnails folder.
  if (!is_uuid_text(id)) return std::nullopt;
  return library.thumbnails_dir / (std::string(id) + ".jpg");
}

// The order matters: folders are created before the root is resolved, leftovers go before the
// library is handed out, and thumbnails are judged only after the index is read.
std::shared_ptr<LocalVideosState> load_local_library(const fs::path& local_root, const LibraryLoadOptions& options) {
  auto state = std::make_shared<LocalVideosState>();
  LocalLibrary& library = state->library;
  std::error_code ec;
  fs::create_directories(local_root / kLibraryFolderName, ec);
  fs::create_directories(local_root / kThumbnailsFolderName, ec);
  fs::path root = local_root;
  // Resolving needs an existing path. If it fails, the absolute form is used, then the path as
  // given; the three library paths share whichever root results.
  if (auto c = canonical_path(local_root)) {
    root = std::move(*c);
  } else {
    root = fs::absolute(local_root, ec);
    if (ec) root = local_root;
  }
  library.library_dir = root / kLibraryFolderName;
  library.thumbnails_dir = root / kThumbnailsFolderName;
  library.index_path = root / kIndexFileName;
  // No export can be using this library yet, so what lies in staging was left by an earlier run.
  fs::remove_all(library.library_dir / kStagingFolderName, ec);
  remove_stale_import_parts(library.library_dir);
  platform::remove_stale_temp_files(library.index_path);

  // Given paths count only as a pair; with just one of them the search runs instead.
  if (options.ffmpeg && options.ffprobe) {
    library.tools = FfmpegTools{*options.ffmpeg, *options.ffprobe};
  } else if (options.find_tools) {
    // A failed search leaves `tools` empty and the load goes on; commands that need ffmpeg report
    // it when they are called.
    if (auto found = options.find_tools()) library.tools = std::move(*found);
  }

  if (read_index(library)) remove_unreferenced_thumbnails(library);
  return state;
}

// Unlike `queue_index_save` this reports whether the write succeeded, which callers need in order
// to undo their change in memory.
Result<void> save_library_index(LocalLibrary& library) {
  if (library.saves_held) {
    log::warn(kLocalVideosTarget, "library index left as it is on disk for this session (it could not be read)");
    return fail_coded("E_IO", "the library index could not be read at start and is left untouched");
  }
  auto text = library_index_text(library);
  if (!text) return fail_coded("E_IO", "the library index could not be serialised");
  if (!write_json_now(library.index_path, std::move(*text), kIndexSaveLimit)) {
    log::errorf(kLocalVideosTarget, "❌ Library index could not be saved: {}", display_path(library.index_path));
    return fail_coded("E_IO", "the library index could not be saved");
  }
  return {};
}

// After a failed save the map is as it was: a replaced entry gets its old value back, a new one is
// removed. The caller must hold the lock exclusively throughout.
Result<void> insert_library_entry(LocalLibrary& library, LocalVideo video) {
  std::optional<LocalVideo> replaced;
  if (auto it = library.videos.find(video.id); it != library.videos.end()) replaced = it->second;
  // Copied first because `video` is moved from on the next line, and the undo still needs the id.
  const std::string id = video.id;
  library.videos.insert_or_assign(id, std::move(video));
  auto saved = save_library_index(library);
  if (!saved) {
    if (replaced) {
      library.videos[id] = std::move(*replaced);
    } else {
      library.videos.erase(id);
    }
  }
  return saved;
}

void remove_unkept_thumbnail(const fs::path& thumbnails_dir, const LocalVideo& video) {
  // The file name comes from the id, so it must be a UUID; the stored `thumbnail` only tells
  // whether there is one to remove.
  if (!video.thumbnail || !is_uuid_text(video.id)) return;
  std::error_code ec;
  fs::remove(thumbnails_dir / (video.id + ".jpg"), ec);
}

}  // namespace calyvane::commands
