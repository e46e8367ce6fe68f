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

constexpr int kQuarantineCounterLimit = 99;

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
  if (!fs::exists(fs::symlink_status(candidate, ec))) return candidate;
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
  if (auto ec = platform::rename_no_replace(index, *target)) {
    log::errorf(kLocalVideosTarget, "Could not quarantine corrupt index: {}", ec.message());
    return false;
  }
  log::warnf(kLocalVideosTarget, "Corrupt index moved to {} (library starts empty)", display_path(*target));
  return true;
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
    if (video.format.empty() || video.format == "mp4") {
      auto format = format_of(video.file_path);
      if (format != video.format) {
        log::debugf(kLocalVideosTarget, "Migrating format for {}: {} -> {}", id, video.format, format);
        video.format = std::move(format);
        changed = true;
      }
    }
    if (changed) ++migrated;
  }

  std::size_t dropped = 0;
  for (auto it = library.videos.begin(); it != library.videos.end();) {
    const fs::path file(it->second.file_path);
    std::error_code ec;
    const bool exists = fs::exists(file, ec);
    const bool parent_exists = file.has_parent_path() && fs::exists(file.parent_path(), ec);
    if (exists || !parent_exists) {
      ++it;
      continue;
    }
    if (it->second.thumbnail) {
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
  if (migrated > 0 || dropped > 0) save_library_index(library);
}

void read_index(LocalLibrary& library) {
  auto text = platform::read_whole_file(library.index_path);
  if (!text) {
    if (text.error() == std::errc::no_such_file_or_directory) return;
    log::errorf(kLocalVideosTarget, "?? Failed to read library index {}: {}", display_path(library.index_path),
                text.error().message());
    library.saves_held = true;
    return;
  }
  auto parsed = parse_library_index(*text);
  if (!parsed) {
    log::errorf(kLocalVideosTarget,
                "?? Library index is corrupt ({}). Quarantining it instead of leaving it to be overwritten.",
                parsed.error());
    if (!quarantine_index(library.index_path)) library.saves_held = true;
    return;
  }
  library.videos = std::move(*parsed);
  clean_loaded_index(library);
}

}  // namespace

std::optional<std::string> lowercase_extension(const fs::path& path) {
  const std::string ext = path.extension().native();
  if (ext.size() <= 1 || !utf8::is_valid(ext)) return std::nullopt;
  return lowercase_unicode(std::string_view(ext).substr(1));
}

Result<FfmpegTools> find_ffmpeg_tools() {
  CALYVANE_TRY(auto ffmpeg, find_helper_tool("ffmpeg"));
  CALYVANE_TRY(auto ffprobe, find_helper_tool("ffprobe"));
  return FfmpegTools{std::move(ffmpeg), std::move(ffprobe)};
}

std::optional<fs::path> owned_thumbnail_path(const LocalLibrary& library, std::string_view id) {
  if (!is_uuid_text(id)) return std::nullopt;
  return library.thumbnails_dir / (std::string(id) + ".jpg");
}

std::shared_ptr<LocalVideosState> load_local_library(const fs::path& local_root, const LibraryLoadOptions& options) {
  auto state = std::make_shared<LocalVideosState>();
  LocalLibrary& library = state->library;
  std::error_code ec;
  fs::create_directories(local_root / kLibraryFolderName, ec);
  fs::create_directories(local_root / kThumbnailsFolderName, ec);
  fs::path root = local_root;
  if (auto c = canonical_path(local_root)) {
    root = std::move(*c);
  } else {
    root = fs::absolute(local_root, ec);
    if (ec) root = local_root;
  }
  library.library_dir = root / kLibraryFolderName;
  library.thumbnails_dir = root / kThumbnailsFolderName;
  library.index_path = root / kIndexFileName;
  fs::remove_all(library.library_dir / kStagingFolderName, ec);

  if (options.ffmpeg && options.ffprobe) {
    library.tools = FfmpegTools{*options.ffmpeg, *options.ffprobe};
  } else if (options.find_tools) {
    if (auto found = options.find_tools()) library.tools = std::move(*found);
  }

  read_index(library);
  return state;
}

void save_library_index(const LocalLibrary& library) {
  if (library.saves_held) {
    log::debug(kLocalVideosTarget, "library index left as it is on disk for this session (it could not be read)");
    return;
  }
  std::string text;
  try {
    text = serialize_library_index(library.videos);
  } catch (const std::exception& e) {
    log::errorf(kLocalVideosTarget, "Ошибка сериализации индекса локальных видео: {}", e.what());
    return;
  }
  enqueue_json_write(library.index_path, std::move(text));
}

void insert_library_entry(LocalLibrary& library, LocalVideo video) {
  std::string id = video.id;
  library.videos.insert_or_assign(std::move(id), std::move(video));
  save_library_index(library);
}

}  // namespace calyvane::commands
